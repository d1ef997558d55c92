// Line entry: what is stored, what the scan finds, and what the echo leaves on the screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fake_clock.hpp"
#include "platform/console.hpp"
#include "support.hpp"
#include "terminal_script.hpp"
#include "ui/entry.hpp"

namespace kronlog {

namespace {

using namespace std::string_view_literals;

// The 64-bit ceiling, 18446744073709551615, that the saturation cases expect in place of a number
// too large to hold.
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// Scripts keys as the PC codes they arrive as: a NUL and the byte after it are one function or
// cursor key, so a table can hold "12\0K3" for 1, 2, Left, 3.
void type_codes(std::string_view codes) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The increment inside the call consumes the second byte of the pair, so it is not also
        // typed as a character. A NUL that ends the string has no partner and goes in as an
        // ordinary key. The casts keep a byte such as 0xff at 255 where char is signed.
        if (codes[i] == '\0' && i + 1 < codes.size())
            script::extended(static_cast<unsigned char>(codes[++i]));
        else
            script::key(static_cast<unsigned char>(codes[i]));
    }
}

// The script and the console screen are shared by all tests here, so each test starts with no keys
// left over and a fresh screen. Tests that loop over a table must repeat both steps for each row,
// because SetUp runs once per test.
class UiEntry : public ::testing::Test {
protected:
    void SetUp() override {
        script::clear();
        screen_reset(console_screen());
    }
};

struct entry_case {
    const char* name;
    std::string_view typed;   // ends with Enter
    std::string_view stored;  // and what the screen shows of it
    // Can be 4 although n holds three: a line with a fourth number reports it in the count alone.
    int found;
    std::uint64_t n[3];
};

// The sv suffix keeps the length, so a NUL inside a row does not cut it short. Some literals are
// split because a hex escape swallows every hex digit after it: "\x82" "2" is two characters,
// "\x822" would be a single escape. One row traced: 04:56, Backspace leaves 04:5, then 5:53 makes
// 04:55:53.
const entry_case entry_cases[] = {
    {"colons", "12:30:05\r"sv, "12:30:05"sv, 3, {12, 30, 5}},
    {"spaces", "12 30 5\r"sv, "12 30 5"sv, 3, {12, 30, 5}},
    {"letters", "12h30m5s\r"sv, "12h30m5s"sv, 3, {12, 30, 5}},
    {"points", "12.30.00\r"sv, "12.30.00"sv, 3, {12, 30, 0}},
    {"slashes", "3/15/1990\r"sv, "3/15/1990"sv, 3, {3, 15, 1990}},
    {"dashes", "3-15-1990\r"sv, "3-15-1990"sv, 3, {3, 15, 1990}},
    {"minus sign is a separator", "-5 10 20\r"sv, "-5 10 20"sv, 3, {5, 10, 20}},
    {"leading zeros are decimal", "010 08 09\r"sv, "010 08 09"sv, 3, {10, 8, 9}},
    {"a PC character is a separator", "1\x82" "2 3\r"sv, "1\x82" "2 3"sv, 3, {1, 2, 3}},
    // Editing: what the screen shows is what is stored.
    {"backspace takes back a digit", "04:56\b5:53\r"sv, "04:55:53"sv, 3, {4, 55, 53}},
    {"backspace takes back a separator", "12:\b30\r"sv, "1230"sv, 1, {1230}},
    {"backspaces past the start do nothing", "1\b\b\b2 3 4\r"sv, "2 3 4"sv, 3, {2, 3, 4}},
    {"backspace on an empty line", "\b\r"sv, ""sv, 0, {}},
    {"tab and control keys are not stored", "1\t2\x01 3\x1a 4\r"sv, "12 3 4"sv, 3, {12, 3, 4}},
    {"cursor key inside the line", "12\0K34 5\r"sv, "1234 5"sv, 2, {1234, 5}},
    {"function key first", "\0;7 8 9\r"sv, "7 8 9"sv, 3, {7, 8, 9}},
    {"unknown key", "7\0\xff" "8 9\r"sv, "78 9"sv, 2, {78, 9}},
    {"empty line", "\r"sv, ""sv, 0, {}},
    {"two characters", "12\r"sv, "12"sv, 1, {12, 0, 0}},
    {"three characters, two numbers", "1 2\r"sv, "1 2"sv, 2, {1, 2, 0}},
    // A fourth number, a fraction of a second among them, is told so that no caller takes it.
    {"a fourth number is told", "1 2 3 4\r"sv, "1 2 3 4"sv, 4, {1, 2, 3}},
    {"a fraction of a second", "12:00:05.5\r"sv, "12:00:05.5"sv, 4, {12, 0, 5}},
    {"three numbers and a trailing separator", "1 2 3:\r"sv, "1 2 3:"sv, 3, {1, 2, 3}},
    {"no digits", "ab:\r"sv, "ab:"sv, 0, {}},
};

TEST_F(UiEntry, StoresWhatItShowsAndScansThreeNumbers) {
    for (const entry_case& c : entry_cases) {
        SCOPED_TRACE(c.name);
        script::clear();
        screen_reset(console_screen());
        // Column 20 leaves 19 blanks before the entry, and 61 columns remain of the 80, from which
        // the echoed text is taken.
        gotoxy(20, 13);
        type_codes(c.typed);

        char line[entry_size];
        const int count = read_entry(line);
        // Stops the test on a mismatch, since count is used below as a length and as an index into
        // line.
        ASSERT_EQ(count, static_cast<int>(c.stored.size()));
        EXPECT_EQ(std::string_view(line, static_cast<std::size_t>(count)), c.stored);
        EXPECT_EQ(line[count], '\0');
        EXPECT_EQ(script::left(), 0);
        EXPECT_EQ(script::row_text(13), std::string(19, ' ') + std::string(c.stored) +
                                            std::string(61 - c.stored.size(), ' '));

        // Cleaning rewrites the line in place, so the stored text has to be compared before this
        // call.
        clean_entry(line, count);
        std::uint64_t n[3] = {};
        ASSERT_EQ(scan_numbers(line, n), c.found);
        // The second bound matters for the rows that find 4: both arrays end at three.
        for (int i = 0; i < c.found && i < 3; ++i)
            EXPECT_EQ(n[i], c.n[i]) << "number " << i;
    }
}

// Escape gives up the line wherever it comes in it, and takes no key after it.
TEST_F(UiEntry, EscapeGivesUpTheLine) {
    for (const std::string_view typed : {"\x1b"sv, "12:3\x1b"sv, "12:30:05\x1b"sv}) {
        SCOPED_TRACE(typed);
        script::clear();
        screen_reset(console_screen());
        type_codes(typed);
        // These two keys must still be waiting after the read, which shows that Escape ended it
        // without taking another key.
        script::type("7\r");
        char line[entry_size];
        EXPECT_EQ(read_entry(line), entry_cancelled);
        // The characters typed before Escape, such as 12:3, are not left for the caller to read.
        EXPECT_EQ(line[0], '\0');
        EXPECT_EQ(script::left(), 2);
    }
}

// A paste, as the terminal brackets it, types its printable characters up to its first line
// end, and never ends the line: the key typed after it does.
TEST_F(UiEntry, APasteTypesItsFirstLineAndNeverEndsIt) {
    struct paste_case {
        const char* name;
        std::string_view bytes;  // the paste and what follows it; the test presses Enter after
        std::string_view stored;
    };
    // The sequences ESC [200~ and ESC [201~ open and close a paste. Inside it a backspace erases
    // nothing, so 1, Backspace, 2 gives 12; after it, 0x7f does erase, so 12 then :30 becomes 12:3
    // and the 5 makes 12:35. Of 24 pasted characters the first 19 are kept. The mouse reports
    // vanish whole, and their leading ESC does not cancel the line.
    const paste_case cases[] = {
        {"a time and its line end", "\x1b[200~12:30:05\r\n\x1b[201~"sv, "12:30:05"sv},
        {"only the first line", "\x1b[200~1 2 3\n4 5 6\r7\x1b[201~"sv, "1 2 3"sv},
        {"control keys in it are not typed", "\x1b[200~1\b2\t3\x1b[A\x1b\x1b[201~"sv, "123"sv},
        {"typing goes on after it", "\x1b[200~12\r\x1b[201~:30\x7f" "5"sv, "12:35"sv},
        {"characters past the line's room", "\x1b[200~123456789012345678901234\x1b[201~"sv,
         "1234567890123456789"sv},
        {"a mouse click on the way", "1\x1b[M !!2\x1b[<0;3;4M3"sv, "123"sv},
    };
    for (const paste_case& c : cases) {
        SCOPED_TRACE(c.name);
        script::clear();
        screen_reset(console_screen());
        gotoxy(20, 13);
        script::bytes(c.bytes);
        script::type("\r");
        char line[entry_size];
        const int count = read_entry(line);
        EXPECT_EQ(std::string_view(line, static_cast<std::size_t>(count)), c.stored);
        // Had a pasted line end finished the read, at least the final Enter would remain in the
        // script.
        EXPECT_EQ(script::left(), 0) << "the line ended before the Enter typed after the paste";
    }
}

TEST_F(UiEntry, EchoesInTheAttributeInForceAndEnterReturnsToTheLeftColumn) {
    textattr(0x1D);
    gotoxy(30, 12);
    script::type("12:30:05\r");
    char line[entry_size];
    read_entry(line);

    const std::string row = script::row_text(12);
    EXPECT_EQ(row, std::string(29, ' ') + "12:30:05" + std::string(43, ' '));
    for (int x = 30; x < 38; ++x)
        EXPECT_EQ(script::attr_at(x, 12), 0x1D) << "column " << x;
    // The eight characters fill columns 30 to 37; the next cell keeps its old attribute, so the
    // echo colours nothing beyond the text.
    EXPECT_EQ(script::attr_at(38, 12), 0x07);
    const screen& s = console_screen();
    EXPECT_EQ(s.x, 1);
    // The row is unchanged: Enter returns the cursor without moving down a line.
    EXPECT_EQ(s.y, 12);
}

TEST_F(UiEntry, BackspaceErasesItsCharacterAndTheCursorFollows) {
    gotoxy(10, 3);
    std::string before_3;
    int x_before_3 = 0;
    script::type("12\b");
    // The callback sees the screen after the backspace has taken effect and before the 3 is
    // echoed. The 1 is in column 10, column 11 is blank again and the cursor stands there, ready
    // for the 3 to overwrite it.
    script::key('3', [&] {
        before_3 = script::row_text(3).substr(9, 2);
        x_before_3 = console_screen().x;
    });
    script::type("\r");
    char line[entry_size];
    EXPECT_EQ(read_entry(line), 2);

    EXPECT_EQ(before_3, "1 ");
    EXPECT_EQ(x_before_3, 11);
    EXPECT_EQ(script::row_text(3).substr(9, 3), "13 ");
}

TEST_F(UiEntry, TheClockRunsOnTheTopLineWhileALineIsTypedAndTheCursorStays) {
    // Fixes the time zone, so that the clock text expected below does not depend on the machine.
    test::tz_scope tz("UTC");
    fake_clock::reset(test::utc(1990, 4, 10, 11, 59, 58), 500'000'000);
    textattr(0x1E);
    gotoxy(20, 13);
    script::type("12");
    // A moment with no key waiting, in the middle of the entry, at which the time moves on to
    // 11:59:59. The top line can show that second only if it is redrawn while the read waits.
    script::no_key([] { fake_clock::now = {test::utc(1990, 4, 10, 11, 59, 59), 0}; });
    script::type(":00\r");
    char line[entry_size];
    ASSERT_EQ(read_entry(line), 5);
    EXPECT_EQ(script::row_text(1).substr(49, 19), "4-10-1990  11:59:59");
    EXPECT_EQ(script::attr_at(50, 1), 0x1D);
    EXPECT_EQ(script::row_text(13).substr(19, 6), "12:00 ");
    // Columns 22 to 24 are typed after the clock has been drawn in 0x1D, so they show that drawing
    // it does not leave its colour or cursor position behind.
    for (int x = 20; x < 25; ++x)
        EXPECT_EQ(script::attr_at(x, 13), 0x1E) << "the echo keeps the entry's attribute";
}

TEST_F(UiEntry, KeysPastTheNineteenthAreNeitherStoredNorEchoed) {
    gotoxy(5, 10);
    script::type("1234567890123456789");
    script::type("ABC");
    // A cursor key on a full line must be dropped as a pair too, with neither of its codes stored.
    script::extended(72);
    script::type("7\r");
    char line[entry_size];
    const int count = read_entry(line);

    EXPECT_EQ(count, 19);
    EXPECT_STREQ(line, "1234567890123456789");
    EXPECT_EQ(script::left(), 0) << "Enter on a full line must still end it";
    EXPECT_EQ(script::row_text(10), std::string(4, ' ') + "1234567890123456789" +
                                        std::string(57, ' '));
    const screen& s = console_screen();
    EXPECT_EQ(s.x, 1) << "the Enter of a full line is echoed as a return to the left column";
    EXPECT_EQ(s.y, 10);
}

TEST_F(UiEntry, CleaningWorksOverTheStoredCountOnly) {
    char line[entry_size] = {'1', '\0', '2', '\x1b', 'x', '\xff', '\0'};
    // The count sets the reach, not a terminator: the NUL at index 1 becomes a blank and cleaning
    // goes on to the ESC at index 3, while x and 0xff at indexes 4 and 5 stay as they were.
    clean_entry(line, 4);
    EXPECT_EQ(std::string_view(line, 6), "1 2 x\xff"sv);

    char full[entry_size];
    for (char& ch : full)
        ch = '#';
    full[entry_size - 1] = '\0';
    full[3] = '\xff';
    full[4] = '7';
    // The longest line, with just the terminator outside the count. Everything but the digit turns
    // blank, and the terminator must survive for the comparison below to find the end.
    clean_entry(full, entry_size - 1);
    EXPECT_EQ(std::string_view(full), "    7              "sv);
}

struct scan_case {
    const char* line;
    int found;
    std::uint64_t n[3];
};

// The rows step across the limit: one below it and the limit itself come back exact, and one above
// gives the same value as the limit. Callers therefore see a huge number as huge, not wrapped
// round to a small one.
TEST_F(UiEntry, ScanSaturatesNumbersTooLargeForSixtyFourBits) {
    const scan_case cases[] = {
        {"", 0, {}},
        {"   ", 0, {}},
        {"  7", 1, {7}},
        {"18446744073709551614", 1, {most - 1}},
        {"18446744073709551615", 1, {most}},
        {"18446744073709551616", 1, {most}},
        {"123456789012345678901234567890", 1, {most}},
        // All digits of a huge number belong to it: its tail must not pass for a second number.
        {"99999999999999999999999 5 6", 3, {most, 5, 6}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::uint64_t n[3] = {};
        ASSERT_EQ(scan_numbers(c.line, n), c.found);
        // No row here finds more than three, so found alone is a sufficient bound.
        for (int i = 0; i < c.found; ++i)
            EXPECT_EQ(n[i], c.n[i]) << "number " << i;
    }
}

}  // namespace

}  // namespace kronlog
