// The PC character set: glyphs that are safe to send to a terminal, and typed characters back to
// their bytes.
#include <gtest/gtest.h>

#include "platform/cp437.hpp"

namespace kronlog {
namespace {

// A control character sent raw would move the terminal's cursor or start an escape sequence.
TEST(PlatformCp437, NoByteShowsAsAControlCharacter) {
    // The index is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        const char32_t u = cp437_unicode[b];
        EXPECT_GE(u, U'\x20') << "byte " << b;
        // DEL lies above the 0x20 bound, so it needs its own check.
        EXPECT_NE(u, U'\x7F') << "byte " << b;
        EXPECT_FALSE(u >= 0x80 && u < 0xA0) << "byte " << b << " is a C1 control";
        // A lone surrogate has no valid UTF-8 encoding.
        EXPECT_FALSE(u >= 0xD800 && u < 0xE000) << "byte " << b << " is a surrogate";
        EXPECT_LE(u, U'\xFFFF') << "byte " << b;
    }
}

TEST(PlatformCp437, PrintableAsciiIsItself) {
    for (int b = 0x20; b < 0x7F; ++b)
        EXPECT_EQ(cp437_unicode[b], static_cast<char32_t>(b)) << b;
}

TEST(PlatformCp437, KnownGlyphs) {
    struct {
        int byte;
        char32_t glyph;
    } const cases[] = {
        {0x01, 0x263A}, {0x03, 0x2665}, {0x07, 0x2022}, {0x08, 0x25D8}, {0x0A, 0x25D9},
        {0x0D, 0x266A}, {0x1B, 0x2190}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0x82, 0x00E9},
        {0x9B, 0x00A2}, {0xB0, 0x2591}, {0xB3, 0x2502}, {0xC4, 0x2500}, {0xC9, 0x2554},
        {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE3, 0x03C0}, {0xF8, 0x00B0}, {0xFE, 0x25A0},
        {0xFF, 0x00A0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp437_unicode[c.byte], c.glyph) << "byte " << c.byte;
}

// Two high bytes sharing one glyph would fail here, since the lookup can give back only one of
// them.
TEST(PlatformCp437, EveryHighByteRoundTripsThroughItsGlyph) {
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(cp437_from_unicode(cp437_unicode[b]), b) << "byte " << b;
}

// Control characters keep their value too: a typed 0x0D gives 13, although byte 0x0D is shown as
// U+266A.
TEST(PlatformCp437, AsciiTypedIsItsOwnByte) {
    for (char32_t c = 0; c < 0x80; ++c)
        EXPECT_EQ(cp437_from_unicode(c), static_cast<int>(c)) << static_cast<int>(c);
}

TEST(PlatformCp437, CharactersWithoutAGlyphHaveNoByte) {
    // Neither passing the code through nor cutting it to its low byte will do: U+0080 is not byte
    // 0x80, which shows U+00C7, and U+4E2D would become 0x2D, a hyphen.
    for (const char32_t c : {U'\x80', U'\x9F', U'\xA4', U'\u20AC', U'\u4E2D', U'\U0001F600'})
        EXPECT_EQ(cp437_from_unicode(c), -1) << static_cast<unsigned long>(c);
}

TEST(PlatformCp437, AsciiStandIns) {
    for (int b = 0x20; b < 0x7F; ++b)
        EXPECT_EQ(cp437_ascii(static_cast<unsigned char>(b)), static_cast<char>(b));
    for (const int b : {0x01, 0x07, 0x0A, 0x0D, 0x1B, 0x7F, 0x80, 0xC4, 0xFE})
        EXPECT_EQ(cp437_ascii(static_cast<unsigned char>(b)), '?') << b;
    // Bytes 0x00 and 0xFF stand in as a space, not '?'; the glyph of 0xFF is the no-break space
    // U+00A0.
    EXPECT_EQ(cp437_ascii(0x00), ' ');
    EXPECT_EQ(cp437_ascii(0xFF), ' ');
}

}  // namespace
}  // namespace kronlog
