// The mark's text: the exact bytes written, and what the reader accepts and refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/markfile.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

// One row of the writer's table. The name is both the label shown by PrintTo and the last part of
// the test's name, so it must keep to letters, digits and underscores.
struct format_case {
    const char* name;
    mark_record mark;
    std::string want;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

class CoreMarkFormat : public ::testing::TestWithParam<format_case> {};

TEST_P(CoreMarkFormat, ExactBytes) {
    const format_case& c = GetParam();
    EXPECT_EQ(format_mark(c.mark), c.want);
}

// Fields go hour, minute, second, hundredths, then month, day, year, with CR LF between time and
// date and no line break at the end. Numbers are never padded in these rows: minute 5 is "5",
// hundredths 0 is "0" and year 7 is "7".
INSTANTIATE_TEST_SUITE_P(
    Marks, CoreMarkFormat,
    ::testing::Values(
        format_case{"example_19_bytes", mark_record{14, 5, 9, 37, 7, 3, 1990},
                    "14 5 9 37\r\n7 3 1990"},
        format_case{"midnight", mark_record{0, 0, 0, 0, 1, 1, 2000},
                    "0 0 0 0\r\n1 1 2000"},
        format_case{"hundredths_0_one_digit", mark_record{12, 30, 45, 0, 12, 31, 1999},
                    "12 30 45 0\r\n12 31 1999"},
        format_case{"largest_fields", mark_record{23, 59, 59, 99, 12, 31, 2099},
                    "23 59 59 99\r\n12 31 2099"},
        format_case{"single_digit_year", mark_record{1, 2, 3, 4, 5, 6, 7},
                    "1 2 3 4\r\n5 6 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the suite's name, because the cases above are registered under
// "Marks/CoreMarkFormat".
TEST(CoreMarkFormat, ExampleIsNineteenBytes) {
    // 9 bytes of time, 2 of line break and 8 of date make 19.
    EXPECT_EQ(format_mark(mark_record{14, 5, 9, 37, 7, 3, 1990}).size(), 19u);
}

using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// A stream over bytes, as the mark file would be.
file_ptr open_bytes(std::string& bytes) {
    // The stream reads the string's own buffer, so the string must outlive it and stay unchanged.
    // The length is passed on its own so that NUL bytes count as content.
    return file_ptr(fmemopen(bytes.data(), bytes.size(), "r"));
}

// One row for the readers. The bytes are a std::string because some rows hold NULs; such rows must
// give their length, since a conversion from a plain literal stops at the first NUL.
struct parse_case {
    const char* name;
    std::string bytes;
    bool ok;
    mark_record want;  // when ok
};

// Must stay in the namespace of parse_case, where gtest finds it by argument lookup. Some rows
// hold 100,000 digits, which would swamp a failure message.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }

parse_case good(const char* name, std::string bytes, mark_record want) {
    return {name, std::move(bytes), true, want};
}
// The zeroed mark is a filler that is not compared, since ok is false.
parse_case bad(const char* name, std::string bytes) { return {name, std::move(bytes), false, {}}; }

// Shared by the accepted rows that vary only the spacing, signs, leading zeros or tail, so that
// each must give the same mark.
constexpr mark_record example{14, 5, 9, 37, 7, 3, 1990};

class CoreMarkParse : public ::testing::TestWithParam<parse_case> {};

TEST_P(CoreMarkParse, ReadsSevenNumbersInRange) {
    // A copy, because GetParam gives a const row and open_bytes needs a mutable string. Declared
    // before the stream, it is destroyed after it.
    parse_case c = GetParam();
    const file_ptr f = open_bytes(c.bytes);
    ASSERT_TRUE(f);
    // The reader of a stream and the reader of a file's bytes take the same marks.
    for (const mark_read& r : {parse_mark(f.get()), parse_mark_text(c.bytes)}) {
        if (!c.ok) {
            EXPECT_EQ(r.status, mark_status::damaged);
            continue;
        }
        // Fatal, so that the mark is compared only after a successful read.
        ASSERT_EQ(r.status, mark_status::ok);
        EXPECT_EQ(r.mark, c.want);
    }
}

// A long number is not refused for its length: 10,000 zeros before 1990 still give 1990. In
// "binary_after_seventh" the length 22 is the 19 bytes of the mark plus three more, the first a
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Accepted, CoreMarkParse,
    ::testing::Values(
        good("crlf", "14 5 9 37\r\n7 3 1990", example),
        good("lf_only", "14 5 9 37\n7 3 1990", example),
        good("one_line", "14 5 9 37 7 3 1990", example),
        good("tabs", "14\t5\t9\t37\t7\t3\t1990", example),
        good("any_white_space", " \r\n\v\f14\n\n5\r\r9   37\t\r\n 7\v3\f1990", example),
        good("line_break_at_end", "14 5 9 37\r\n7 3 1990\r\n", example),
        good("text_after_seventh", "14 5 9 37\r\n7 3 1990 and then some text", example),
        good("digits_after_seventh", "14 5 9 37\r\n7 3 1990\r\n99 99 99", example),
        good("junk_glued_to_seventh", "14 5 9 37\r\n7 3 1990xyz\xff", example),
        good("binary_after_seventh", std::string("14 5 9 37\r\n7 3 1990\0\x80\xff", 22), example),
        good("leading_zeros", "014 05 09 037\r\n07 03 01990", example),
        good("many_leading_zeros",
             "14 5 9 37\r\n7 3 " + std::string(10000, '0') + "1990", example),
        good("plus_signs", "+14 +5 +9 +37\r\n+7 +3 +1990", example),
        good("minus_zero", "-0 -0 -0 -0\r\n1 1 1", {0, 0, 0, 0, 1, 1, 1}),
        good("lowest_fields", "0 0 0 0\r\n1 1 1", {0, 0, 0, 0, 1, 1, 1}),
        good("highest_fields", "23 59 59 99\r\n12 31 9999", {23, 59, 59, 99, 12, 31, 9999})),
    [](const auto& info) { return std::string(info.param.name); });

// Every row must come back as damaged, even the empty one. In "utf8_spaces" the literal is split
// after \xa0 because a hex escape takes in every hex digit that follows, and the 5 would become
// part of it.
INSTANTIATE_TEST_SUITE_P(
    Refused, CoreMarkParse,
    ::testing::Values(
        bad("empty", ""), bad("white_space_only", " \r\n\t "),
        bad("one_number", "14"), bad("first_line_only", "14 5 9 37\r\n"),
        bad("six_numbers", "14 5 9 37\r\n7 3"), bad("six_and_text", "14 5 9 37\r\n7 3 x1990"),
        bad("hour_24", "24 5 9 37\r\n7 3 1990"), bad("minute_60", "14 60 9 37\r\n7 3 1990"),
        bad("second_60", "14 5 60 37\r\n7 3 1990"), bad("hundredths_100", "14 5 9 100\r\n7 3 1990"),
        bad("month_0", "14 5 9 37\r\n0 3 1990"), bad("month_13", "14 5 9 37\r\n13 3 1990"),
        bad("day_0", "14 5 9 37\r\n7 0 1990"), bad("day_32", "14 5 9 37\r\n7 32 1990"),
        bad("year_0", "14 5 9 37\r\n7 3 0"), bad("year_10000", "14 5 9 37\r\n7 3 10000"),
        bad("negative_hour", "-1 5 9 37\r\n7 3 1990"),
        bad("negative_year", "14 5 9 37\r\n7 3 -1990"),
        bad("sign_alone", "14 5 9 - 37\r\n7 3 1990"), bad("two_signs", "14 5 9 +-37\r\n7 3 1990"),
        bad("sign_then_space", "14 5 9 37\r\n7 3 + 1990"),
        bad("commas", "14,5,9,37,7,3,1990"), bad("colons", "14:5:9:37\r\n7/3/1990"),
        bad("decimal_point", "14.5 9 37\r\n7 3 1990"), bad("hex", "0x0E 5 9 37\r\n7 3 1990"),
        // Values that wrap into range if cut to 32 or 64 bits.
        bad("hour_2_32_plus_14", "4294967310 5 9 37\r\n7 3 1990"),
        bad("year_2_32_plus_1990", "14 5 9 37\r\n7 3 4294969286"),
        bad("hour_2_64_plus_14", "18446744073709551630 5 9 37\r\n7 3 1990"),
        bad("hour_minus_2_64_plus_14", "-18446744073709551602 5 9 37\r\n7 3 1990"),
        bad("huge_digit_string", std::string(100000, '9') + " 5 9 37\r\n7 3 1990"),
        bad("huge_negative_string", "-" + std::string(100000, '9') + " 5 9 37\r\n7 3 1990"),
        bad("huge_year", "14 5 9 37\r\n7 3 " + std::string(5000, '7')),
        bad("binary_junk", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)),
        bad("nul_between", std::string("14 5 9 37\0 7 3 1990", 19)),
        bad("utf8_spaces", "14\xc2\xa0" "5 9 37\r\n7 3 1990")),
    [](const auto& info) { return std::string(info.param.name); });

// The reader stops right after the seventh number's last digit: what follows stays unread.
TEST(CoreMarkParseStop, NothingAfterTheSeventhNumberIsTaken) {
    struct {
        std::string bytes;
        // The offset just past the seventh number, counting leading blanks and zeros: in the last
        // row 2 blanks, 9 bytes of time, 1 space, "7 3 " and "01990" make 21.
        long stop;
        int next;
    } cases[] = {
        {"14 5 9 37\r\n7 3 1990", 19, EOF},
        {"14 5 9 37\r\n7 3 1990\r\n", 19, '\r'},
        {"14 5 9 37\r\n7 3 1990 8", 19, ' '},
        {"14 5 9 37 7 3 1990xyz", 18, 'x'},
        {"  14 5 9 37 7 3 01990-", 21, '-'},
    };
    for (auto& c : cases) {
        const file_ptr f = open_bytes(c.bytes);
        ASSERT_TRUE(f);
        EXPECT_EQ(parse_mark(f.get()).status, mark_status::ok) << c.bytes;
        // Asked before getc, which would itself move the position on by one.
        EXPECT_EQ(std::ftell(f.get()), c.stop) << c.bytes;
        // Shows that the character which ended the number is still there to be read; where the
        // text ends with the number, that is EOF.
        EXPECT_EQ(std::getc(f.get()), c.next) << c.bytes;
    }
}

// The seventh number is the last thing read even when more numbers follow.
TEST(CoreMarkParseStop, FollowingNumbersAreLeftForTheNextRead) {
    std::string bytes = "14 5 9 37\r\n7 3 1990 23 59 59 99 12 31 2099";
    const file_ptr f = open_bytes(bytes);
    ASSERT_TRUE(f);
    // This first read also moves the stream to the space before 23, where the second read starts,
    // so the two calls must stay in this order.
    EXPECT_EQ(parse_mark(f.get()).mark.ty0, 1990);
    const mark_read second = parse_mark(f.get());
    ASSERT_EQ(second.status, mark_status::ok);
    EXPECT_EQ(second.mark.th0, 23);
    EXPECT_EQ(second.mark.ty0, 2099);
}

}  // namespace
}  // namespace kronlog
