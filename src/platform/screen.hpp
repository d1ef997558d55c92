// The text screen as a model in memory: 80 x 25 cells of (byte, attribute), one window, one
// cursor and one attribute. Everything the program shows is written here first; the terminal
// only ever mirrors this model, so it can be tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kronlog {

inline constexpr int screen_cols = 80;
inline constexpr int screen_rows = 25;

struct cell {
    unsigned char ch;
    unsigned char attr;
};

struct screen {
    cell cells[screen_rows][screen_cols];  // [row - 1][column - 1]
    int left, top, right, bottom;          // the window, inclusive, in screen positions
    int x, y;                              // the cursor, in screen positions
    unsigned char attr;                    // the attribute new text is written in
    bool cursor_visible;
    int bells;                             // bells written and not yet sounded
};

// A blank light grey on black screen, the whole screen as window, the cursor top-left, visible.
void screen_reset(screen& s);

void screen_textattr(screen& s, int attr);
// Takes the window only if 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25; then the
// cursor goes to its top-left cell.
void screen_window(screen& s, int left, int top, int right, int bottom);
// Counts from the window's top-left cell as (1, 1); a cell outside the window changes nothing.
void screen_gotoxy(screen& s, int x, int y);
void screen_clrscr(screen& s);
// The writer: every byte fills the cursor's cell, except CR (to the left column), LF (one row
// down), BS (one column left, never past the left edge) and BEL (counted in bells).
void screen_write(screen& s, const char* bytes, std::size_t n);
void screen_set_cursor(screen& s, bool visible);

}  // namespace kronlog
