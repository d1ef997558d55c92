// The menu and its live clock as a user sees them: text, places, colours, and keys that are not a
// choice.
#include <cctype>

#include <chrono>
#include <thread>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

using menu_test = kronlog_test;

TEST_F(menu_test, menu_and_clock_stand_at_their_places_in_their_colours) {
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"}, "4-10-1990  12:00:05");
    const screen_capture s = tmux().last();

    // Nothing but the menu and the clock: every other row is blank.
    for (int y = 1; y <= 25; ++y) {
        if (y == 1) {
            EXPECT_TRUE(s.row_is(1, 50, "4-10-1990  12:00:05")) << s.dump();
        } else if (y >= 5 && y <= 9) {
            EXPECT_TRUE(s.row_is(y, 20, menu_lines[static_cast<std::size_t>(y - 5)])) << s.dump();
        } else {
            EXPECT_TRUE(menu_row_blank(s, y)) << "row " << y << "\n" << s.dump();
        }
    }

    // Yellow on blue for the menu, light magenta on blue for the clock, and blue around them.
    for (int y = 5; y <= 9; ++y) {
        const int len = static_cast<int>(menu_lines[static_cast<std::size_t>(y - 5)].size());
        for (int x = 20; x < 20 + len; ++x) {
            const screen_cell& c = s.at(x, y);
            if (c.ch != U' ') {
                EXPECT_EQ(c.style.fg, yellow) << "column " << x << " row " << y;
            }
            EXPECT_EQ(c.style.bg, blue) << "column " << x << " row " << y;
        }
        for (int x = 1; x < 20; ++x)
            EXPECT_EQ(s.at(x, y).style.bg, blue) << "column " << x << " row " << y;
    }
    for (int x = 1; x < 50; ++x)
        EXPECT_EQ(s.at(x, 1).style.bg, blue) << "column " << x << " row 1";
    for (int x = 50; x < 69; ++x) {
        const screen_cell& c = s.at(x, 1);
        if (c.ch != U' ') {
            EXPECT_EQ(c.style.fg, light_magenta) << "column " << x;
        }
        EXPECT_EQ(c.style.bg, blue) << "column " << x;
    }
    // The cursor stays hidden while the menu is up.
    EXPECT_EQ(tmux().format("#{cursor_flag}"), "0");

    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
}

// Keys that are no choice only repaint the menu. The repaint shows in the clock's line: at the
// turn of the year the date gets shorter and leaves the end of the old time behind, which only a
// cleared screen wipes.
// Whether text is pattern, with each '#' of the pattern standing for one digit.
bool like(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '#' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

class other_key_test : public kronlog_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(other_key_test, repaints_the_menu_and_does_nothing_else) {
    const int run = start({.faketime = "@1990-12-31 23:59:56"});
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu(s) && s.text(50, 1, 10) == "12-31-1990";
    })) << tmux().last().dump();
    const std::string margin(49, ' ');
    ASSERT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        // The shorter date leaves no tail of the longer one behind.
        return like(s.row(1), margin + "1-1-1991  00:00:0#");
    })) << tmux().last().dump();

    tmux().key(GetParam());
    // A key sent within the escape delay of an Escape would make Alt and that key of the two.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return shows_menu(s) && like(s.row(1), margin + "1-1-1991  00:00:##");
    })) << tmux().last().dump();
    const screen_capture s = tmux().last();
    for (int y = 10; y <= 25; ++y)
        EXPECT_TRUE(menu_row_blank(s, y)) << "row " << y << "\n" << s.dump();

    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
}

INSTANTIATE_TEST_SUITE_P(keys, other_key_test,
                         ::testing::Values("x", "6", "0", "Space", "Enter", "Escape", "BSpace",
                                           "C-a", "F1", "F10", "Up", "PageDown", "DC"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return "key_" + name;
                         });

}  // namespace
}  // namespace kronlog::e2e
