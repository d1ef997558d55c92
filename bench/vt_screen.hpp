// What an 80 x 25 xterm would show after the bytes kronlog wrote: the text only, no colours.
// Enough of the terminal's control sequences to follow ncurses' output (cursor motion, erasing,
// repeats, scrolling), so that the benchmarks read the screen instead of guessing how ncurses
// chose to draw it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kronlog::bench {

constexpr int vt_rows = 25;
constexpr int vt_cols = 80;

struct vt_screen {
    // One byte a cell: ASCII as itself, any other character as '?'.
    char cells[vt_rows][vt_cols];
    int row = 0;
    int col = 0;
    bool wrap_pending = false;  // a character went into the last column; the next one wraps
    int saved_row = 0;
    int saved_col = 0;
    int top = 0;                // the scrolling region, rows top to bottom
    int bottom = vt_rows - 1;
    char last = ' ';            // what a repeat sequence repeats

    enum class state { ground, escape, escape_charset, csi, osc, osc_escape } parse = state::ground;
    int utf8_left = 0;
    std::vector<int> params;
    int param = -1;
    bool private_mode = false;
    bool intermediate = false;

    vt_screen();
};

void vt_feed(vt_screen& vt, const char* bytes, std::size_t n);

// Row r (1-based) as text, 80 characters.
std::string vt_row(const vt_screen& vt, int r);

// Whether row r holds text starting at column c (both 1-based).
bool vt_has(const vt_screen& vt, int r, int c, std::string_view text);

}  // namespace kronlog::bench
