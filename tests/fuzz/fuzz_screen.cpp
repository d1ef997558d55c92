// The screen model driven by any sequence of window, gotoxy, textattr, clrscr and writes, both
// straight and through cprintf. After every call the window lies on the screen and the cursor in
// the window, and nothing is drawn outside the window.
//
// An input is a list of calls, each a byte (modulo 8) and its arguments: 0 window (4
// coordinates), 1 gotoxy (2 coordinates), 2 textattr (a 4-byte int), 3 clrscr, 4 write (a length
// byte modulo 25, then the bytes), 5 cprintf (a 2-byte length modulo 601, then the bytes),
// 6 show or hide the cursor (a byte), 7 reset. A coordinate byte b is b % 86 - 2, or 255 and a
// 4-byte int; ints are big-endian.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.hpp"
#include "platform/screen.hpp"
#include "fuzz_check.hpp"

namespace {

using kronlog::screen;
using kronlog::screen_cols;
using kronlog::screen_rows;

bool inside_window(const screen& s, int col, int row) {
    return col >= s.left && col <= s.right && row >= s.top && row <= s.bottom;
}

void check_placement(const screen& s) {
    require(1 <= s.left && s.left <= s.right && s.right <= screen_cols,
            "window columns off screen");
    require(1 <= s.top && s.top <= s.bottom && s.bottom <= screen_rows, "window rows off screen");
    require(inside_window(s, s.x, s.y), "cursor outside the window");
}

bool same_cell(const kronlog::cell& a, const kronlog::cell& b) {
    return a.ch == b.ch && a.attr == b.attr;
}

// The cells a call may not touch (outside the window, or all of them) are as they were.
void check_kept(const screen& before, const screen& after, bool window_too) {
    const auto kept = [&](int row, int from_col, int to_col) {
        if (from_col > to_col)
            return true;
        const auto width = static_cast<std::size_t>(to_col - from_col + 1);
        const kronlog::cell* was = &before.cells[row - 1][from_col - 1];
        const kronlog::cell* is = &after.cells[row - 1][from_col - 1];
        return std::memcmp(was, is, width * sizeof(kronlog::cell)) == 0;
    };
    for (int row = 1; row <= screen_rows; ++row) {
        const bool all = window_too || row < after.top || row > after.bottom;
        const bool ok = all ? kept(row, 1, screen_cols)
                            : kept(row, 1, after.left - 1) &&
                                  kept(row, after.right + 1, screen_cols);
        require(ok, "a cell the call may not touch changed");
    }
}

bool same_state(const screen& a, const screen& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           a.x == b.x && a.y == b.y && a.attr == b.attr && a.cursor_visible == b.cursor_visible &&
           a.bells == b.bells;
}

// The input as a program: one byte picks the call, the bytes after it are its arguments. A
// missing byte reads as 0.
class program {
public:
    program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    int byte() { return at_ < size_ ? data_[at_++] : 0; }
    int any_int() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | static_cast<std::uint32_t>(byte());
        return static_cast<int>(v);
    }
    // 255 and then any int; otherwise -2 to 83, the screen's edges and a little past them.
    int coordinate() {
        const int b = byte();
        return b == 255 ? any_int() : b % 86 - 2;
    }
    std::string bytes(std::size_t count) {
        const std::size_t n = std::min(count, size_ - std::min(at_, size_));
        std::string text(reinterpret_cast<const char*>(data_) + at_, n);
        at_ += n;
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

int bells_in(const std::string& bytes) {
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    program in(data, size);
    screen& s = kronlog::console_screen();
    kronlog::screen_reset(s);
    check_placement(s);

    while (!in.done()) {
        const screen before = s;
        const int call = in.byte() % 8;
        switch (call) {
        case 0: {
            const int left = in.coordinate(), top = in.coordinate();
            const int right = in.coordinate(), bottom = in.coordinate();
            kronlog::screen_window(s, left, top, right, bottom);
            const bool valid = 1 <= left && left <= right && right <= screen_cols && 1 <= top &&
                               top <= bottom && bottom <= screen_rows;
            if (valid)
                require(s.left == left && s.top == top && s.right == right && s.bottom == bottom &&
                            s.x == left && s.y == top,
                        "a valid window was not taken");
            else
                require(same_state(before, s), "an invalid window changed something");
            break;
        }
        case 1: {
            const int x = in.coordinate(), y = in.coordinate();
            kronlog::screen_gotoxy(s, x, y);
            const bool valid = x >= 1 && y >= 1 && x <= before.right - before.left + 1 &&
                               y <= before.bottom - before.top + 1;
            if (valid)
                require(s.x == before.left + x - 1 && s.y == before.top + y - 1,
                        "gotoxy inside the window went elsewhere");
            else
                require(same_state(before, s), "gotoxy outside the window moved the cursor");
            break;
        }
        case 2: {
            const int attr = in.any_int();
            kronlog::screen_textattr(s, attr);
            require(s.attr == static_cast<unsigned char>(attr), "textattr kept the wrong byte");
            break;
        }
        case 3:
            kronlog::screen_clrscr(s);
            for (int row = s.top; row <= s.bottom; ++row)
                for (int col = s.left; col <= s.right; ++col)
                    require(same_cell(s.cells[row - 1][col - 1], {' ', s.attr}),
                            "clrscr left a cell in the window");
            require(s.x == s.left && s.y == s.top, "clrscr left the cursor elsewhere");
            break;
        case 4: {
            const std::string bytes = in.bytes(static_cast<std::size_t>(in.byte() % 25));
            kronlog::screen_write(s, bytes.data(), bytes.size());
            require(s.bells == before.bells + bells_in(bytes), "bells miscounted");
            break;
        }
        case 5: {
            // Long enough to pass the console's first buffer; %s stops at a NUL.
            const int high = in.byte();
            const auto length = static_cast<std::size_t>(high << 8 | in.byte()) % 601;
            const std::string bytes = in.bytes(length);
            kronlog::cprintf("%s", bytes.c_str());
            require(s.bells == before.bells + bells_in(bytes.c_str()), "bells miscounted");
            break;
        }
        case 6:
            kronlog::screen_set_cursor(s, (in.byte() & 1) != 0);
            break;
        case 7:
            kronlog::screen_reset(s);
            break;
        }
        check_placement(s);
        // Only clrscr, the writers and a reset draw; none of them moves the window but the reset.
        const bool draws = call == 3 || call == 4 || call == 5;
        if (call != 7)
            check_kept(before, s, !draws);
        if (draws)
            require(s.left == before.left && s.top == before.top && s.right == before.right &&
                        s.bottom == before.bottom,
                    "drawing moved the window");
    }
    return 0;
}
