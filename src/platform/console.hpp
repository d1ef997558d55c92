// The text console the program draws on and reads keys from: one 80 x 25 screen, one window,
// one attribute. Output changes only the screen model; the terminal shows it whenever the
// program waits for a key.
#pragma once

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
// As getch, then writes the character through the writer (Enter returns to the left column).
int getche();
// With cmd 1: 0 if no key is waiting, else its code (scan code high, character low); the key
// stays for getch.
int bioskey(int cmd);
// As bioskey(1), but first waits up to timeout_ms for a key to arrive.
int bioskey_wait(int timeout_ms);

}  // namespace kronlog
