/*
 * Turns the bytes a program writes to its terminal into a grid of characters that can be searched.
 * vt_feed hands each byte to step, a state machine that passes text to print, control bytes to
 * control and the end of an escape sequence to escape_final or csi_final. The parser's state lives
 * in vt_screen beside the cells, so a sequence cut in two by a read goes on with the next call.
 * Rows and columns count from 0 inside, but from 1 in vt_row and vt_has.
 */
#include "vt_screen.hpp"

#include <algorithm>
#include <cstring>

namespace kronlog::bench {

namespace {

// Column to itself is not blanked. The columns are clipped, so a caller may pass a range that runs
// past the line, but r must be a valid row.
void blank(vt_screen& vt, int r, int from, int to) {
    for (int c = std::max(from, 0); c < std::min(to, vt_cols); ++c)
        vt.cells[r][c] = ' ';
}

void scroll_up(vt_screen& vt, int n) {
    for (; n > 0; --n) {
        for (int r = vt.top; r < vt.bottom; ++r)
            std::memcpy(vt.cells[r], vt.cells[r + 1], vt_cols);
        blank(vt, vt.bottom, 0, vt_cols);
    }
}

void scroll_down(vt_screen& vt, int n) {
    for (; n > 0; --n) {
        for (int r = vt.bottom; r > vt.top; --r)
            std::memcpy(vt.cells[r], vt.cells[r - 1], vt_cols);
        blank(vt, vt.top, 0, vt_cols);
    }
}

void index(vt_screen& vt) {
    if (vt.row == vt.bottom)
        scroll_up(vt, 1);
    else if (vt.row < vt_rows - 1)
        ++vt.row;
}

void reverse_index(vt_screen& vt) {
    if (vt.row == vt.top)
        scroll_down(vt, 1);
    else if (vt.row > 0)
        --vt.row;
}

// Clamping lets callers pass a target off the screen. A pending wrap is dropped because the next
// character belongs at the new place.
void move_to(vt_screen& vt, int r, int c) {
    vt.row = std::clamp(r, 0, vt_rows - 1);
    vt.col = std::clamp(c, 0, vt_cols - 1);
    vt.wrap_pending = false;
}

// The wrap waits for the next character: the 80th fills column 79 and leaves the cursor there, and
// the 81st goes to column 0 of the next row. A character in the bottom right corner therefore does
// not scroll the screen by itself.
void print(vt_screen& vt, char ch) {
    if (vt.wrap_pending) {
        vt.col = 0;
        index(vt);
        vt.wrap_pending = false;
    }
    vt.cells[vt.row][vt.col] = ch;
    vt.last = ch;
    if (vt.col == vt_cols - 1)
        vt.wrap_pending = true;
    else
        ++vt.col;
}

void control(vt_screen& vt, unsigned char b) {
    switch (b) {
    case '\r':
        move_to(vt, vt.row, 0);
        break;
    case '\n':
    case '\v':
    case '\f':
        vt.wrap_pending = false;
        index(vt);
        break;
    case '\b':
        move_to(vt, vt.row, vt.col - 1);
        break;
    case '\t':
        move_to(vt, vt.row, (vt.col / 8 + 1) * 8);
        break;
    default:  // the bell and the rest change nothing on the screen
        break;
    }
}

void escape_final(vt_screen& vt, unsigned char b) {
    switch (b) {
    case '7':
        vt.saved_row = vt.row;
        vt.saved_col = vt.col;
        break;
    case '8':
        move_to(vt, vt.saved_row, vt.saved_col);
        break;
    case 'D':
        vt.wrap_pending = false;
        index(vt);
        break;
    case 'E':
        move_to(vt, vt.row, 0);
        index(vt);
        break;
    case 'M':
        vt.wrap_pending = false;
        reverse_index(vt);
        break;
    case 'c':
        vt = vt_screen{};
        break;
    default:  // keypad modes, tab stops, ...
        break;
    }
}

void csi_final(vt_screen& vt, unsigned char b) {
    // Modes (ESC [ ? ...) and sequences with intermediates set nothing this screen keeps.
    if (vt.private_mode || vt.intermediate)
        return;
    // A parameter left out is stored as -1 and takes the default, so ESC [ ; 5 H goes to row 0,
    // column 4.
    const auto arg = [&](std::size_t i, int def) {
        return i < vt.params.size() && vt.params[i] >= 0 ? vt.params[i] : def;
    };
    // For counts and positions 0 means 1 as well; J and K use arg, since there 0 is a choice of
    // its own.
    const auto count = [&](std::size_t i) { return std::max(1, arg(i, 1)); };
    const int n = count(0);
    switch (b) {
    case 'A':
        move_to(vt, vt.row - n, vt.col);
        break;
    case 'B':
    case 'e':
        move_to(vt, vt.row + n, vt.col);
        break;
    case 'C':
    case 'a':
        move_to(vt, vt.row, vt.col + n);
        break;
    case 'D':
        move_to(vt, vt.row, vt.col - n);
        break;
    case 'E':
        move_to(vt, vt.row + n, 0);
        break;
    case 'F':
        move_to(vt, vt.row - n, 0);
        break;
    case 'G':
    case '`':
        move_to(vt, vt.row, n - 1);
        break;
    case 'd':
        move_to(vt, n - 1, vt.col);
        break;
    case 'H':
    case 'f':
        move_to(vt, n - 1, count(1) - 1);
        break;
    case 'J':
        switch (arg(0, 0)) {
        case 0:
            blank(vt, vt.row, vt.col, vt_cols);
            for (int r = vt.row + 1; r < vt_rows; ++r)
                blank(vt, r, 0, vt_cols);
            break;
        case 1:
            for (int r = 0; r < vt.row; ++r)
                blank(vt, r, 0, vt_cols);
            blank(vt, vt.row, 0, vt.col + 1);
            break;
        default:
            for (int r = 0; r < vt_rows; ++r)
                blank(vt, r, 0, vt_cols);
            break;
        }
        break;
    case 'K':
        switch (arg(0, 0)) {
        case 0:
            blank(vt, vt.row, vt.col, vt_cols);
            break;
        case 1:
            blank(vt, vt.row, 0, vt.col + 1);
            break;
        default:
            blank(vt, vt.row, 0, vt_cols);
            break;
        }
        break;
    case 'X':
        blank(vt, vt.row, vt.col, vt.col + n);
        break;
    case '@': {
        char* line = vt.cells[vt.row];
        // At column 10 with n 3, 67 characters move to column 13, the last three fall off the line
        // and columns 10 to 12 are blanked.
        const int k = std::min(n, vt_cols - vt.col);
        const auto kept = static_cast<std::size_t>(vt_cols - vt.col - k);
        std::memmove(line + vt.col + k, line + vt.col, kept);
        blank(vt, vt.row, vt.col, vt.col + k);
        break;
    }
    case 'P': {
        char* line = vt.cells[vt.row];
        // With the same numbers, 67 characters move from column 13 to 10 and columns 77 to 79 are
        // blanked.
        const int k = std::min(n, vt_cols - vt.col);
        const auto kept = static_cast<std::size_t>(vt_cols - vt.col - k);
        std::memmove(line + vt.col, line + vt.col + k, kept);
        blank(vt, vt.row, vt_cols - k, vt_cols);
        break;
    }
    case 'L':
    case 'M':
        if (vt.row >= vt.top && vt.row <= vt.bottom) {
            // Inserting or deleting lines is a scroll of the region from the cursor down, so top
            // is changed for the scroll and must be put back.
            const int saved_top = vt.top;
            vt.top = vt.row;
            if (b == 'L')
                scroll_down(vt, n);
            else
                scroll_up(vt, n);
            vt.top = saved_top;
            move_to(vt, vt.row, 0);
        }
        break;
    case 'S':
        scroll_up(vt, n);
        break;
    case 'T':
        scroll_down(vt, n);
        break;
    case 'b':
        for (int i = 0; i < n; ++i)
            print(vt, vt.last);
        break;
    case 'r':
        // ESC [ 5 ; 20 r gives rows 4 to 19. A region of fewer than two rows falls back to the
        // whole screen.
        vt.top = std::clamp(arg(0, 1), 1, vt_rows) - 1;
        vt.bottom = std::clamp(arg(1, vt_rows), 1, vt_rows) - 1;
        if (vt.top >= vt.bottom) {
            vt.top = 0;
            vt.bottom = vt_rows - 1;
        }
        move_to(vt, 0, 0);
        break;
    default:  // colours, modes, reports
        break;
    }
}

void step(vt_screen& vt, unsigned char b) {
    using st = vt_screen::state;
    switch (vt.parse) {
    case st::ground:
        if (vt.utf8_left > 0) {
            if ((b & 0xC0) == 0x80) {
                if (--vt.utf8_left == 0)
                    print(vt, '?');
                return;
            }
            vt.utf8_left = 0;  // a broken sequence: take the byte afresh
        }
        if (b >= 0xC0 && b < 0xF8) {
            // The lead byte tells how many bytes follow, and only the last of them prints: the
            // three bytes of a line-drawing character make one '?' in one cell.
            vt.utf8_left = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        } else if (b >= 0x80) {
            print(vt, '?');
        } else if (b == 0x1B) {
            vt.parse = st::escape;
        } else if (b < 0x20 || b == 0x7F) {
            control(vt, b);
        } else {
            print(vt, static_cast<char>(b));
        }
        return;
    case st::escape:
        if (b == '[') {
            vt.parse = st::csi;
            vt.params.clear();
            vt.param = -1;
            vt.private_mode = false;
            vt.intermediate = false;
        } else if (b == ']') {
            vt.parse = st::osc;
        } else if (b == '(' || b == ')' || b == '*' || b == '+' || b == '#' || b == '%') {
            // These take one more byte, which must be swallowed: the B of ESC ( B would otherwise
            // appear as text.
            vt.parse = st::escape_charset;
        } else {
            vt.parse = st::ground;
            escape_final(vt, b);
        }
        return;
    case st::escape_charset:
        vt.parse = st::ground;
        return;
    case st::csi:
        if (b >= '0' && b <= '9') {
            vt.param = (vt.param < 0 ? 0 : vt.param) * 10 + (b - '0');
        } else if (b == ';' || b == ':') {
            vt.params.push_back(vt.param);
            vt.param = -1;
        } else if (b >= 0x3C && b <= 0x3F) {
            vt.private_mode = true;
        } else if (b >= 0x20 && b <= 0x2F) {
            vt.intermediate = true;
        } else if (b >= 0x40 && b <= 0x7E) {
            // The last parameter has no separator after it, so it is stored here: ESC [ 12 ; 5 H
            // gives 12 and 5, and plain ESC [ H a single -1.
            vt.params.push_back(vt.param);
            vt.parse = st::ground;
            csi_final(vt, b);
        } else if (b == 0x1B) {
            vt.parse = st::escape;
        } else if (b < 0x20) {
            control(vt, b);
        }
        return;
    case st::osc:
        // The string, a window title for example, is dropped up to BEL or ESC and a backslash, so
        // none of it reaches the cells.
        if (b == 0x07)
            vt.parse = st::ground;
        else if (b == 0x1B)
            vt.parse = st::osc_escape;
        return;
    case st::osc_escape:
        vt.parse = b == '\\' ? st::ground : st::osc;
        return;
    }
}

}  // namespace

vt_screen::vt_screen() { std::memset(cells, ' ', sizeof cells); }

void vt_feed(vt_screen& vt, const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        step(vt, static_cast<unsigned char>(bytes[i]));
}

std::string vt_row(const vt_screen& vt, int r) {
    if (r < 1 || r > vt_rows)
        return {};
    return std::string(vt.cells[r - 1], vt_cols);
}

bool vt_has(const vt_screen& vt, int r, int c, std::string_view text) {
    // Text that would run past the line does not match. c is checked before the sum, which is
    // unsigned and would wrap for a negative column.
    if (r < 1 || r > vt_rows || c < 1 || c - 1 + text.size() > vt_cols)
        return false;
    return std::string_view(vt.cells[r - 1] + c - 1, text.size()) == text;
}

}  // namespace kronlog::bench
