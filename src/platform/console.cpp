/*
 * Passes drawing calls to one shared screen model and hands out key presses one code at a time.
 * Both getch and key_waiting go through fetch, which reads the terminal only when the last key's
 * codes are used up, so a key that key_waiting finds is still there for getch.
 */
#include "platform/console.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/terminal.hpp"

namespace kronlog {

namespace {

screen the_screen = [] {
    screen s;
    screen_reset(s);
    return s;
}();

// The last key read and not yet wholly taken: a function key leaves its scan code here.
key_event pending{};
// Index of the next code to hand out: F1 has codes 0 and 59, so getch returns 0, then 59 without
// reading again.
int pending_next = 0;

bool fetch(long long timeout_ns, next_frame frame = nullptr) {
    if (pending_next < pending.key.count)
        return true;
    pending_next = 0;
    // A count of 0 after a failed read keeps old codes from being returned again.
    if (!terminal_read_key(the_screen, timeout_ns, pending, frame))
        pending.key.count = 0;
    return pending.key.count > 0;
}

}  // namespace

screen& console_screen() { return the_screen; }

void textattr(int attr) { screen_textattr(the_screen, attr); }
void window(int left, int top, int right, int bottom) {
    screen_window(the_screen, left, top, right, bottom);
}
void gotoxy(int x, int y) { screen_gotoxy(the_screen, x, y); }
void clrscr() { screen_clrscr(the_screen); }
void hide_cursor() { screen_set_cursor(the_screen, false); }
void show_cursor() { screen_set_cursor(the_screen, true); }

void cprintf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // The count excludes the terminating null, so 255 bytes still fit and 256 take the longer
    // path.
    if (static_cast<std::size_t>(n) < sizeof text) {
        screen_write(the_screen, text, static_cast<std::size_t>(n));
        return;
    }
    std::string longer(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up args, so it must be started again.
    va_start(args, format);
    std::vsnprintf(longer.data(), longer.size(), format, args);
    va_end(args);
    screen_write(the_screen, longer.data(), static_cast<std::size_t>(n));
}

int getch() {
    while (!fetch(-1)) {
    }
    return pending.key.codes[pending_next++];
}

timespec key_arrival() { return pending.arrival; }

bool key_pasted() { return pending.key.pasted; }

void discard_keys() {
    pending_next = pending.key.count;
    terminal_discard_input();
}

bool keys_held_by_stop() { return terminal_keys_held_by_stop(); }

void putch(int c) {
    const char byte = static_cast<char>(c);
    screen_write(the_screen, &byte, 1);
}

bool key_waiting(long long timeout_ns, void (*frame)(bool ahead)) {
    return fetch(timeout_ns, frame);
}

}  // namespace kronlog
