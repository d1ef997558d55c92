// Decoding of terminal keys into the PC keyboard's codes.
#include <gtest/gtest.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <string>
#include <vector>

#include "platform/keys.hpp"

namespace kronlog {
namespace {

struct key_case {
    const char* name;
    bool function_key;
    unsigned code;
    std::vector<int> want;  // empty: the key is dropped
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

class PlatformKeys : public ::testing::TestWithParam<key_case> {};

TEST_P(PlatformKeys, GivesThePcCodes) {
    const key_case& c = GetParam();
    int codes[2] = {-1, -1};
    const int n = pc_key_codes(c.function_key, c.code, codes);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(codes[i], c.want[static_cast<std::size_t>(i)]) << "code " << i;
}

key_case ch(const char* name, unsigned code, std::vector<int> want) {
    return {name, false, code, std::move(want)};
}
key_case fn(const char* name, unsigned code, std::vector<int> want) {
    return {name, true, code, std::move(want)};
}

INSTANTIATE_TEST_SUITE_P(
    Characters, PlatformKeys,
    ::testing::Values(ch("digit_1", '1', {'1'}), ch("digit_5", '5', {'5'}),
                      ch("letter", 'a', {'a'}), ch("capital", 'Z', {'Z'}),
                      ch("space", ' ', {' '}), ch("tilde", '~', {'~'}),
                      ch("enter_cr", 13, {13}), ch("delete_is_backspace", 127, {8}),
                      ch("ctrl_h_backspace", 8, {8}), ch("tab", 9, {9}),
                      ch("escape", 27, {27}), ch("ctrl_a", 1, {1}), ch("ctrl_z", 26, {26}),
                      ch("ctrl_at_extended", 0, {0, 3}),
                      ch("e_acute_to_cp437", 0x00E9, {0x82}),
                      ch("c_cedilla_to_cp437", 0x00C7, {0x80}),
                      ch("no_break_space_to_cp437", 0x00A0, {0xFF}),
                      ch("box_drawing_to_cp437", 0x2500, {0xC4}),
                      ch("cjk_dropped", 0x4E2D, {}), ch("euro_dropped", 0x20AC, {}),
                      ch("beyond_unicode_dropped", 0x110000, {})),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, PlatformKeys,
    ::testing::Values(fn("key_enter", KEY_ENTER, {13}), fn("key_backspace", KEY_BACKSPACE, {8}),
                      fn("f1", KEY_F(1), {0, 59}), fn("f2", KEY_F(2), {0, 60}),
                      fn("f5", KEY_F(5), {0, 63}), fn("f9", KEY_F(9), {0, 67}),
                      fn("f10", KEY_F(10), {0, 68}), fn("home", KEY_HOME, {0, 71}),
                      fn("up", KEY_UP, {0, 72}), fn("page_up", KEY_PPAGE, {0, 73}),
                      fn("left", KEY_LEFT, {0, 75}), fn("right", KEY_RIGHT, {0, 77}),
                      fn("end", KEY_END, {0, 79}), fn("down", KEY_DOWN, {0, 80}),
                      fn("page_down", KEY_NPAGE, {0, 81}), fn("insert", KEY_IC, {0, 82}),
                      fn("delete", KEY_DC, {0, 83}), fn("resize_dropped", KEY_RESIZE, {}),
                      fn("mouse_dropped", KEY_MOUSE, {})),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kronlog
