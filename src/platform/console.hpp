// The text console the program draws on and reads keys from: one 80 x 25 screen, one window,
// one attribute. Output changes only the screen model; the terminal shows it whenever the
// program waits for a key.
#pragma once

#include <ctime>

#include "platform/screen.hpp"

namespace kronlog {

// The one screen all output goes to.
screen& console_screen();

void textattr(int attr);
void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
void clrscr();
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one byte through the writer, as cprintf would.
void putch(int c);
void hide_cursor();
void show_cursor();

// Waits for a key and returns its character code; a function or cursor key gives 0, then its
// scan code at the next call.
int getch();
// Whether a key is waiting, after waiting up to timeout_ns nanoseconds for one to arrive; the
// key stays for getch. Where none came, frame, if given, has drawn the screen shown from the
// end of the wait on (see terminal_read_key).
bool key_waiting(long long timeout_ns, void (*frame)(bool ahead) = nullptr);

// The clock's reading when the key that getch last began to return arrived: taken by the
// terminal the moment its first byte could be read, before any other work.
timespec key_arrival();

// Whether the terminal said that key came from a paste rather than from the keyboard. A paste is
// no answer to a menu, a notice or the strike prompt; a line takes only its printable characters.
bool key_pasted();

// Drops the keys typed and not yet read, the rest of a key half taken included.
void discard_keys();

// Whether kronlog was stopped and continued, since the last call, with keys waiting to be read:
// a key read since then may have been pressed long before its arrival was stamped.
bool keys_held_by_stop();

}  // namespace kronlog
