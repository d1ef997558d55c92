/*
 * Puts single lines of text on the screen and holds the program until a key comes, with the top
 * line's clock running meanwhile. Both printf-style writers format into a buffer one row wide,
 * then share one helper that fits the text to the row. closing_notice joins the two halves,
 * writing first and then waiting.
 */
#include "ui/dialogue.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/console.hpp"
#include "ui/clockline.hpp"

namespace kronlog {

namespace {

constexpr const char* press_enter = "Press Enter.";

void write_line(int x, int row, const char* text, int n) {
    // n is the full length vsnprintf wanted, so it can exceed what the buffer holds, and a
    // negative n, a failed format, writes nothing. With x 10 and 75 characters, 85 passes 81, so
    // the text starts at column 6 and ends at 80.
    const int len = n < 0 ? 0 : n > screen_cols ? screen_cols : n;
    gotoxy(x + len > screen_cols + 1 ? screen_cols + 1 - len : x, row);
    cprintf("%.*s", len, text);
}

}  // namespace

void erase_row(int row) {
    gotoxy(1, row);
    cprintf("%*s", row == screen_rows ? screen_cols - 1 : screen_cols, "");
}

void notice(int row, const char* format, ...) {
    char text[screen_cols + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    erase_row(row);
    write_line(10, row, text, n);
}

void line_at(int x, int row, const char* format, ...) {
    char text[screen_cols + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    write_line(x, row, text, n);
}

std::string working_directory() {
    const std::unique_ptr<char, decltype(&std::free)> dir(::getcwd(nullptr, 0), &std::free);
    return dir ? std::string(dir.get()) : std::string(".");
}

void wait_key() {
    int c;
    do {
        c = getch_ticking();
        if (c == 0)
            getch();
    } while (key_pasted());
}

void wait_enter() {
    for (;;) {
        const int c = getch_ticking();
        if (c == 0)
            getch();  // a function or cursor key's scan code, which could read as Enter
        else if (c == '\r' || c == 0x1B)
            return;
    }
}

void closing_notice(int row, const std::string& text) {
    constexpr int room = screen_cols - 10 + 1;  // from column 10 to the last
    const std::string with = text + " " + press_enter;
    // The suffix takes 13 of the 71 columns, so a text of up to 58 characters stays on one row.
    if (static_cast<int>(with.size()) <= room) {
        notice(row, "%s", with.c_str());
    } else {
        notice(row, "%s", text.c_str());
        notice(row + 1, "%s", press_enter);
    }
    wait_enter();
}

}  // namespace kronlog
