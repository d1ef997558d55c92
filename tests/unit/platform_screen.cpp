// The screen model: the writer's control bytes, wrapping, scrolling inside the window, and the
// window and cursor calls that must leave everything alone when given a bad place.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/screen.hpp"

namespace kronlog {
namespace {

// Drives the in-memory screen s through the screen_ calls and compares its cells, cursor, window
// and bell count with values worked out by hand. A test usually sets a window, a cursor place and
// an attribute, writes bytes, then reads the result back through at(), row() and expect_cursor().
// Places count from 1; screen_gotoxy() counts from the window's corner, while at(), row() and the
// cursor in s use screen positions. The order of calls matters, since taking a window also moves
// the cursor to its top-left cell. The parameterised fixtures derive from this one and run one
// body over a table of cases.
class PlatformScreen : public ::testing::Test {
protected:
    void SetUp() override { screen_reset(s); }

    // The length travels with the bytes, so a NUL inside them is written like the rest instead of
    // ending the text.
    void write(std::string_view bytes) { screen_write(s, bytes.data(), bytes.size()); }

    // Columns first to last of screen row y, as the bytes in the cells.
    std::string row(int y, int first = 1, int last = screen_cols) const {
        std::string text;
        // Both ends are included: row(5, 19, 25) gives seven characters.
        for (int x = first; x <= last; ++x)
            text += static_cast<char>(at(x, y).ch);
        return text;
    }

    // Cells are stored row first and from 0, so at(80, 25) reads cells[24][79]. Nothing checks the
    // range; callers must stay on the screen.
    const cell& at(int x, int y) const { return s.cells[y - 1][x - 1]; }

    // Gives every cell of the screen a byte of its own row and column, so that any cell moved by
    // a scroll or overwritten by a clear can be told from one left alone.
    void fill_pattern() {
        // Stores straight into the cells, so the cursor, window and attribute stay as they were.
        for (int y = 1; y <= screen_rows; ++y)
            for (int x = 1; x <= screen_cols; ++x)
                s.cells[y - 1][x - 1] = pattern(x, y);
    }
    // The row goes into the character, 'A' to 'Y', and the column into the attribute, 0x21 to
    // 0x70: pattern(33, 25) is {'Y', 0x41}. The attributes the tests set, such as 0x1E, lie below
    // 0x21, so a written or blanked cell cannot pass for a pattern cell.
    static cell pattern(int x, int y) {
        return {static_cast<unsigned char>('A' + (y - 1)),
                static_cast<unsigned char>(0x20 + x)};
    }

    void expect_cursor(int x, int y) const {
        EXPECT_EQ(s.x, x);
        EXPECT_EQ(s.y, y);
    }

    screen s;
};

bool same(const cell& a, const cell& b) { return a.ch == b.ch && a.attr == b.attr; }

TEST_F(PlatformScreen, ResetIsBlankGreyOnBlackWholeScreenCursorHome) {
    // ASSERT stops at the first wrong cell, where EXPECT would report every one.
    for (int y = 1; y <= screen_rows; ++y)
        for (int x = 1; x <= screen_cols; ++x)
            ASSERT_TRUE(same(at(x, y), {' ', 0x07})) << x << "," << y;
    EXPECT_EQ(s.left, 1);
    EXPECT_EQ(s.top, 1);
    EXPECT_EQ(s.right, 80);
    EXPECT_EQ(s.bottom, 25);
    expect_cursor(1, 1);
    EXPECT_TRUE(s.cursor_visible);
    EXPECT_EQ(s.bells, 0);
}

TEST_F(PlatformScreen, TextTakesTheCurrentAttributeAndMovesRight) {
    screen_textattr(s, 0x1E);
    write("ab");
    // The new attribute applies to later bytes only; the two cells already written keep 0x1E.
    screen_textattr(s, 0x1C);
    write("c");
    EXPECT_TRUE(same(at(1, 1), {'a', 0x1E}));
    EXPECT_TRUE(same(at(2, 1), {'b', 0x1E}));
    EXPECT_TRUE(same(at(3, 1), {'c', 0x1C}));
    expect_cursor(4, 1);
}

// Where the cursor ends and what the row holds after writing bytes from column 10 of row 3 in a
// window of columns 5 to 30, rows 2 to 6.
struct control_case {
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL.
    std::string bytes;
    int x, y;             // the cursor afterwards, in screen positions
    std::string row3;     // screen columns 5 to 14 of row 3 afterwards
    int bells;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const control_case& c, std::ostream* os) { *os << c.name; }

class PlatformScreenControl : public PlatformScreen,
                              public ::testing::WithParamInterface<control_case> {};

TEST_P(PlatformScreenControl, MovesTheCursorAndWritesOnlyPlainBytes) {
    const control_case& c = GetParam();
    // The window must come first, since it homes the cursor. The place is then counted from its
    // corner: 5 + 6 - 1 = 10 and 2 + 2 - 1 = 3.
    screen_window(s, 5, 2, 30, 6);
    screen_gotoxy(s, 6, 2);  // screen column 10, row 3
    write(c.bytes);
    expect_cursor(c.x, c.y);
    EXPECT_EQ(row(3, 5, 14), c.row3);
    EXPECT_EQ(s.bells, c.bells);
}

// Each expected row starts at column 5, so text written at column 10 follows five blanks. For
// "ab\n" the letters take the cursor from 10 to 12 and the line feed only lowers it to row 4; a
// carriage return goes to column 5, the window's edge, not to column 1. The NUL case gives its
// lengths, 3 and 10, because a string built from the bare literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PlatformScreenControl,
    ::testing::Values(
        control_case{"cr_to_window_left", "ab\r", 5, 3, "     ab   ", 0},
        control_case{"cr_then_text_overwrites", "ab\rX", 6, 3, "X    ab   ", 0},
        control_case{"lf_same_column", "ab\n", 12, 4, "     ab   ", 0},
        control_case{"bs_moves_left_erasing_nothing", "ab\b", 11, 3, "     ab   ", 0},
        control_case{"bs_then_text_overwrites", "ab\bX", 12, 3, "     aX   ", 0},
        control_case{"bs_stops_at_window_left", "\r\b\b\b", 5, 3, "          ", 0},
        control_case{"bs_at_left_then_text", "\r\b\bZ", 6, 3, "Z         ", 0},
        control_case{"bel_counted_cursor_stays", "a\a\ab", 12, 3, "     ab   ", 2},
        control_case{"tab_is_a_byte", "\t", 11, 3, "     \t    ", 0},
        control_case{"escape_is_a_byte", "\x1b[", 12, 3, "     \x1b[   ", 0},
        control_case{"nul_is_a_byte", std::string("a\0b", 3), 13, 3,
                     std::string("     a\0b  ", 10), 0},
        control_case{"crlf_next_line_left", "ab\r\nc", 6, 4, "     ab   ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformScreen, BellsAccumulateUntilSounded) {
    write("\a\a\a");
    // Bells are counted one by one, not kept as a flag.
    EXPECT_EQ(s.bells, 3);
    expect_cursor(1, 1);
    EXPECT_EQ(row(1, 1, 3), "   ");
}

TEST_F(PlatformScreen, WrapsPastTheRightEdgeToTheNextRowsLeftColumn) {
    write(std::string(80, 'a') + "b");
    EXPECT_EQ(row(1), std::string(80, 'a'));
    EXPECT_EQ(at(1, 2).ch, 'b');
    expect_cursor(2, 2);
}

TEST_F(PlatformScreen, WrapsInsideAWindow) {
    // The window is five columns wide, so "fg" wraps to row 6. The rows are read one column beyond
    // each side to catch a byte that spills out.
    screen_window(s, 20, 5, 24, 8);
    write("abcdefg");
    EXPECT_EQ(row(5, 19, 25), " abcde ");
    EXPECT_EQ(row(6, 19, 25), " fg    ");
    expect_cursor(22, 6);
}

TEST_F(PlatformScreen, ByteInBottomRightCellScrollsAtOnce) {
    fill_pattern();
    screen_textattr(s, 0x1E);
    screen_gotoxy(s, 80, 25);
    write("X");
    // Everything moved up one row: the old top row is gone, the X sits at the end of row 24.
    for (int y = 1; y <= 23; ++y)
        for (int x = 1; x <= 80; ++x)
            ASSERT_TRUE(same(at(x, y), pattern(x, y + 1))) << x << "," << y;
    // Column 80 is left out here, as the X replaced its cell before the scroll.
    for (int x = 1; x <= 79; ++x)
        ASSERT_TRUE(same(at(x, 24), pattern(x, 25))) << x;
    // The pattern's own letter for row 24 is also X, so the attribute is what proves this is the
    // written one.
    EXPECT_TRUE(same(at(80, 24), {'X', 0x1E}));
    // The row that scrolls in takes the current attribute, not the grey of a reset.
    for (int x = 1; x <= 80; ++x)
        ASSERT_TRUE(same(at(x, 25), {' ', 0x1E})) << x;
    expect_cursor(1, 25);
}

TEST_F(PlatformScreen, LineFeedOnBottomRowScrollsAndKeepsTheColumn) {
    fill_pattern();
    screen_textattr(s, 0x1D);
    screen_gotoxy(s, 33, 25);
    write("\n");
    EXPECT_TRUE(same(at(33, 24), pattern(33, 25)));
    EXPECT_TRUE(same(at(1, 1), pattern(1, 2)));
    for (int x = 1; x <= 80; ++x)
        ASSERT_TRUE(same(at(x, 25), {' ', 0x1D})) << x;
    expect_cursor(33, 25);
}

TEST_F(PlatformScreen, ByteBeforeTheBottomRightCellDoesNotScroll) {
    fill_pattern();
    screen_gotoxy(s, 79, 25);
    write("X");
    // After a scroll this cell would hold pattern(1, 2).
    EXPECT_TRUE(same(at(1, 1), pattern(1, 1)));
    EXPECT_EQ(at(79, 25).ch, 'X');
    expect_cursor(80, 25);
}

TEST_F(PlatformScreen, ScrollStaysInsideASmallerWindow) {
    fill_pattern();
    screen_window(s, 20, 5, 60, 20);
    screen_textattr(s, 0x1C);
    screen_gotoxy(s, 41, 16);  // the window's bottom-right cell: screen column 60, row 20
    write("X");
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            const bool inside = x >= 20 && x <= 60 && y >= 5 && y <= 20;
            // Later conditions override earlier ones, so their order matters: cell (60, 19) first
            // expects the old row 20, then the X that was written there before the scroll.
            cell want = pattern(x, y);
            if (inside && y < 20)
                want = pattern(x, y + 1);
            if (inside && y == 20)
                want = {' ', 0x1C};
            if (x == 60 && y == 19)
                want = {'X', 0x1C};
            ASSERT_TRUE(same(at(x, y), want)) << x << "," << y;
        }
    expect_cursor(20, 20);
}

TEST_F(PlatformScreen, OneRowWindowScrollsIntoABlankRow) {
    // With top and bottom equal there is no row to move up, so the scroll only blanks the line.
    // The line feed keeps column 4.
    screen_window(s, 1, 10, 80, 10);
    write("abc\n");
    EXPECT_EQ(row(10, 1, 4), "    ");
    expect_cursor(4, 10);
}

TEST_F(PlatformScreen, ClrscrFillsOnlyTheWindowInTheCurrentAttribute) {
    fill_pattern();
    screen_window(s, 20, 5, 60, 20);
    // Moves the cursor to screen position (26, 11), so that its return to the window's corner
    // after the clear shows.
    screen_gotoxy(s, 7, 7);
    screen_textattr(s, 0x1E);
    screen_clrscr(s);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            const bool inside = x >= 20 && x <= 60 && y >= 5 && y <= 20;
            ASSERT_TRUE(same(at(x, y), inside ? cell{' ', 0x1E} : pattern(x, y)))
                << x << "," << y;
        }
    expect_cursor(20, 5);
}

TEST_F(PlatformScreen, WindowPutsTheCursorInItsTopLeftCell) {
    screen_gotoxy(s, 40, 12);
    screen_window(s, 20, 5, 60, 20);
    expect_cursor(20, 5);
    screen_gotoxy(s, 1, 1);
    expect_cursor(20, 5);
    screen_gotoxy(s, 41, 16);
    expect_cursor(60, 20);
}

struct window_case {
    const char* name;
    int left, top, right, bottom;
};

void PrintTo(const window_case& c, std::ostream* os) { *os << c.name; }

class PlatformScreenBadWindow : public PlatformScreen,
                                public ::testing::WithParamInterface<window_case> {};

TEST_P(PlatformScreenBadWindow, ChangesNothing) {
    const window_case& c = GetParam();
    screen_window(s, 10, 3, 50, 15);
    screen_gotoxy(s, 4, 5);
    // A refused window must neither be clamped nor home the cursor, which would then be at (10, 3)
    // instead of 10 + 4 - 1 = 13 and 3 + 5 - 1 = 7.
    screen_window(s, c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(s.left, 10);
    EXPECT_EQ(s.top, 3);
    EXPECT_EQ(s.right, 50);
    EXPECT_EQ(s.bottom, 15);
    expect_cursor(13, 7);
}

// Several cases miss by just one, such as right 81, bottom 26 or left 41 with right 40.
INSTANTIATE_TEST_SUITE_P(Refused, PlatformScreenBadWindow,
                         ::testing::Values(window_case{"right_81", 1, 1, 81, 25},
                                           window_case{"bottom_26", 1, 1, 80, 26},
                                           window_case{"left_0", 0, 1, 80, 25},
                                           window_case{"top_0", 1, 0, 80, 25},
                                           window_case{"all_0", 0, 0, 0, 0},
                                           window_case{"negative", -5, -5, 10, 10},
                                           window_case{"left_after_right", 41, 1, 40, 25},
                                           window_case{"top_after_bottom", 1, 11, 80, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformScreen, SingleCellWindowsAtTheCornersAreTaken) {
    screen_window(s, 80, 25, 80, 25);
    EXPECT_EQ(s.left, 80);
    EXPECT_EQ(s.bottom, 25);
    expect_cursor(80, 25);
    // Edges are screen positions whatever window is current, so this one is taken from inside the
    // opposite corner.
    screen_window(s, 1, 1, 1, 1);
    EXPECT_EQ(s.right, 1);
    expect_cursor(1, 1);
}

struct gotoxy_case {
    const char* name;
    int x, y;
};

void PrintTo(const gotoxy_case& c, std::ostream* os) { *os << c.name; }

class PlatformScreenBadGotoxy : public PlatformScreen,
                                public ::testing::WithParamInterface<gotoxy_case> {};

TEST_P(PlatformScreenBadGotoxy, LeavesTheCursorWhereItWas) {
    const gotoxy_case& c = GetParam();
    screen_window(s, 20, 5, 60, 20);  // 41 columns, 16 rows
    screen_gotoxy(s, 3, 4);
    screen_gotoxy(s, c.x, c.y);
    // 20 + 3 - 1 = 22 and 5 + 4 - 1 = 8, the place set by the valid call.
    expect_cursor(22, 8);
}

// The limits are the window's size, not its screen edges: column 42 is one past its 41 columns and
// row 17 one past its 16 rows, though both would fit on the screen.
INSTANTIATE_TEST_SUITE_P(Refused, PlatformScreenBadGotoxy,
                         ::testing::Values(gotoxy_case{"column_0", 0, 1},
                                           gotoxy_case{"row_0", 1, 0},
                                           gotoxy_case{"negative", -1, -1},
                                           gotoxy_case{"right_of_window", 42, 1},
                                           gotoxy_case{"below_window", 1, 17},
                                           gotoxy_case{"screen_right_edge", 61, 1},
                                           gotoxy_case{"screen_bottom_edge", 1, 21}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformScreen, CursorVisibilityIsRecorded) {
    // A reset leaves the cursor visible, so hiding it first makes both calls change the flag.
    screen_set_cursor(s, false);
    EXPECT_FALSE(s.cursor_visible);
    screen_set_cursor(s, true);
    EXPECT_TRUE(s.cursor_visible);
}

}  // namespace
}  // namespace kronlog
