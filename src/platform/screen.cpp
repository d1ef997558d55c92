/*
 * Turns written bytes into cells, cursor moves and scrolling, all inside the current window.
 * screen_reset comes first, as a zeroed window or cursor would index before the array. The writer
 * checks no bounds itself: it relies on the window and cursor calls refusing positions out of
 * range.
 */
#include "platform/screen.hpp"

namespace kronlog {

namespace {

// Only the window's columns move; its top row is lost, and a window one row high is just blanked.
void scroll_window(screen& s) {
    for (int row = s.top; row < s.bottom; ++row)
        for (int col = s.left; col <= s.right; ++col)
            s.cells[row - 1][col - 1] = s.cells[row][col - 1];
    for (int col = s.left; col <= s.right; ++col)
        s.cells[s.bottom - 1][col - 1] = {' ', s.attr};
}

void next_row(screen& s) {
    if (s.y < s.bottom)
        ++s.y;
    else
        scroll_window(s);
}

}  // namespace

void screen_reset(screen& s) {
    s = {};
    s.attr = 0x07;
    // The clear covers just the window, so the window has to be set first.
    screen_window(s, 1, 1, screen_cols, screen_rows);
    screen_clrscr(s);
    s.cursor_visible = true;
}

void screen_textattr(screen& s, int attr) { s.attr = static_cast<unsigned char>(attr); }

void screen_window(screen& s, int left, int top, int right, int bottom) {
    if (left < 1 || left > right || right > screen_cols || top < 1 || top > bottom ||
        bottom > screen_rows)
        return;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.x = left;
    s.y = top;
}

void screen_gotoxy(screen& s, int x, int y) {
    if (x < 1 || y < 1 || x > s.right - s.left + 1 || y > s.bottom - s.top + 1)
        return;
    // In a window whose left edge is 10, x = 3 gives column 12.
    s.x = s.left + x - 1;
    s.y = s.top + y - 1;
}

void screen_clrscr(screen& s) {
    for (int row = s.top; row <= s.bottom; ++row)
        for (int col = s.left; col <= s.right; ++col)
            s.cells[row - 1][col - 1] = {' ', s.attr};
    s.x = s.left;
    s.y = s.top;
}

void screen_write(screen& s, const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<unsigned char>(bytes[i]);
        switch (ch) {
        case '\r':
            s.x = s.left;
            break;
        case '\n':
            next_row(s);
            break;
        case '\b':
            if (s.x > s.left)
                --s.x;
            break;
        case '\a':
            ++s.bells;
            break;
        default:
            s.cells[s.y - 1][s.x - 1] = {ch, s.attr};
            // The wrap comes at once, so filling the bottom-right cell already scrolls the window.
            if (++s.x > s.right) {
                s.x = s.left;
                next_row(s);
            }
        }
    }
}

void screen_set_cursor(screen& s, bool visible) { s.cursor_visible = visible; }

}  // namespace kronlog
