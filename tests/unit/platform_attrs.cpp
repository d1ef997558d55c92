// How PC attribute bytes look on terminals with 16, 8 and no colours. The expected colours are
// written as the terminal's colour numbers (black 0, red 1, green 2, yellow 3, blue 4, magenta 5,
// cyan 6, white 7; plus 8 for the bright ones), so a mix-up of the two palettes' orders shows.
#include <gtest/gtest.h>

#include <string>

#include "platform/attrs.hpp"

namespace kronlog {
namespace {

// The enum is unscoped so that its names turn into int and can be added: bright + yellow is 8 + 3
// = 11. The value none is what a style holds where no colour is to be set.
enum terminal_colour {
    black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6, white = 7,
    bright = 8, none = -1
};

// The rows fill want by position: foreground, background, bold, reverse, blink.
struct attr_case {
    const char* name;
    // The low four bits are the foreground, the next three the background and the top bit blink.
    // 0x9E is thus foreground 14, background 1, blinking.
    unsigned char attr;
    // The number of colours the terminal offers. 256 is treated as 16, and 2 as none.
    int colours;
    style want;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const attr_case& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state; it exists so that the three tables below can feed one test.
class PlatformAttrs : public ::testing::TestWithParam<attr_case> {};

// The members are compared one by one, so a failure names the one that is wrong. For 0x1C on 16
// colours, foreground 12 is 8 + 4, and 4 is red on a PC but blue on the terminal, so the result
// must be 9, bright red.
TEST_P(PlatformAttrs, MapsToTheTerminalsStyle) {
    const attr_case& c = GetParam();
    const style got = style_for(c.attr, c.colours);
    EXPECT_EQ(got.fg, c.want.fg);
    EXPECT_EQ(got.bg, c.want.bg);
    EXPECT_EQ(got.bold, c.want.bold);
    EXPECT_EQ(got.reverse, c.want.reverse);
    EXPECT_EQ(got.blink, c.want.blink);
}

// With 16 colours the intensity bit picks a bright colour and bold stays off.
INSTANTIATE_TEST_SUITE_P(
    Colours16, PlatformAttrs,
    ::testing::Values(
        attr_case{"menu_yellow_on_blue", 0x1E, 16, {bright + yellow, blue, false, false, false}},
        attr_case{"light_red_on_blue", 0x1C, 16, {bright + red, blue, false, false, false}},
        attr_case{"light_magenta_on_blue", 0x1D, 16,
                  {bright + magenta, blue, false, false, false}},
        attr_case{"grey_on_black", 0x07, 16, {white, black, false, false, false}},
        attr_case{"brown_on_cyan", 0x36, 16, {yellow, cyan, false, false, false}},
        attr_case{"black_on_grey", 0x70, 16, {black, white, false, false, false}},
        attr_case{"dark_grey_on_red", 0x48, 16, {bright + black, red, false, false, false}},
        attr_case{"light_green_on_magenta", 0x5A, 16,
                  {bright + green, magenta, false, false, false}},
        attr_case{"light_cyan_on_green", 0x2B, 16, {bright + cyan, green, false, false, false}},
        attr_case{"light_blue_on_brown", 0x69, 16, {bright + blue, yellow, false, false, false}},
        attr_case{"white_on_blue", 0x1F, 16, {bright + white, blue, false, false, false}},
        attr_case{"blink_bit_is_not_background", 0x9E, 16,
                  {bright + yellow, blue, false, false, true}},
        attr_case{"blink_on_grey_background", 0xF0, 16, {black, white, false, false, true}},
        attr_case{"many_colours_as_16", 0x1E, 256, {bright + yellow, blue, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// With 8 colours there are no bright ones, so the intensity bit turns into bold: 0x1E gives yellow
// 3, not 11, with bold set. Without that bit, as in 0x06, bold stays off.
INSTANTIATE_TEST_SUITE_P(
    Colours8, PlatformAttrs,
    ::testing::Values(
        attr_case{"menu_bold_yellow_on_blue", 0x1E, 8, {yellow, blue, true, false, false}},
        attr_case{"bold_red_on_blue", 0x1C, 8, {red, blue, true, false, false}},
        attr_case{"bold_magenta_on_blue", 0x1D, 8, {magenta, blue, true, false, false}},
        attr_case{"grey_on_black", 0x07, 8, {white, black, false, false, false}},
        attr_case{"brown_on_black", 0x06, 8, {yellow, black, false, false, false}},
        attr_case{"blink_kept", 0x9C, 8, {red, blue, true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without colours only bold, reverse and blink remain. Black or dark grey on a background other
// than black becomes reverse, as 0x70 and 0x18 show; black on black stays plain.
INSTANTIATE_TEST_SUITE_P(
    NoColour, PlatformAttrs,
    ::testing::Values(
        attr_case{"menu_bold", 0x1E, 0, {none, none, true, false, false}},
        attr_case{"clock_bold", 0x1D, 0, {none, none, true, false, false}},
        attr_case{"grey_plain", 0x07, 0, {none, none, false, false, false}},
        attr_case{"black_on_grey_reverse", 0x70, 0, {none, none, false, true, false}},
        attr_case{"dark_grey_on_blue_bold_reverse", 0x18, 0, {none, none, true, true, false}},
        attr_case{"black_on_black_plain", 0x00, 0, {none, none, false, false, false}},
        attr_case{"two_colours_as_none", 0x1E, 2, {none, none, true, false, false}},
        attr_case{"blink_kept", 0x87, 0, {none, none, false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every PC foreground in order, on a 16-colour terminal: the whole palette table at once.
TEST(PlatformAttrsPalette, EverySixteenColourForegroundAndEveryBackground) {
    // The index is the PC number and the value the terminal's. Red and blue change places: entry 1
    // is 4, and entry 4 is 1.
    const int want[16] = {black,          blue,           green,          cyan,
                          red,            magenta,        yellow,         white,
                          bright + black, bright + blue,  bright + green, bright + cyan,
                          bright + red,   bright + magenta, bright + yellow, bright + white};
    // Backgrounds stop at 7, because the bit above them is blink.
    for (int fg = 0; fg < 16; ++fg)
        for (int bg = 0; bg < 8; ++bg) {
            // The shift binds tighter than the or, and the largest value is 7 * 16 + 15 = 127, so
            // the blink bit stays clear.
            const style st = style_for(static_cast<unsigned char>(bg << 4 | fg), 16);
            EXPECT_EQ(st.fg, want[fg]) << fg;
            // The first half of the same table serves the backgrounds.
            EXPECT_EQ(st.bg, want[bg]) << bg;
        }
}

}  // namespace
}  // namespace kronlog
