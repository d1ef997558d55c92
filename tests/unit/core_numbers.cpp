// The one reader of numbers: whole texts with the range a caller takes, and the leading number
// of an entry line or a mark file, read past 64 bits without wrapping.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.hpp"

namespace kronlog {
namespace {

// A space on either side, a plus, a point or an exponent leaves no number, while leading zeros do
// no harm. A number too large for the type gives the same empty answer as one out of range.
TEST(Numbers, AWholeNumberIsAllOfItsTextAndWithinItsRange) {
    const struct {
        std::string_view text;
        std::optional<int> number;  // as read within -5..1000
    } cases[] = {
        {"0", 0},   {"1000", 1000},     {"-5", -5},        {"007", 7},       {"1001", std::nullopt},
        {"-6", std::nullopt},           {"", std::nullopt}, {"+1", std::nullopt},
        {" 1", std::nullopt},           {"1 ", std::nullopt}, {"1.0", std::nullopt},
        {"1e2", std::nullopt},          {"-", std::nullopt}, {"99999999999", std::nullopt},
    };
    // Both bounds belong to the range: 1000 and -5 are read, while 1001 and -6 are refused, not
    // drawn back to the bound.
    for (const auto& c : cases)
        EXPECT_EQ(whole_number_in(c.text, -5, 1000), c.number) << "'" << c.text << "'";
    EXPECT_EQ(whole_number<unsigned>("ff", 16), 255u);
    EXPECT_EQ(whole_number<unsigned>("-1"), std::nullopt);
    // This value has no positive twin in long long, so a reader that gathered the digits first and
    // negated them after would overflow on it.
    EXPECT_EQ(whole_number<long long>("-9223372036854775808"),
              std::numeric_limits<long long>::min());
}

TEST(Numbers, ALeadingNumberStopsAtItsLastDigitAndSaturatesPastItsType) {
    // The two types part at their ceilings: 18446744073709551615 is 2^64 - 1, exactly most, but
    // past 2^63 - 1, so the signed read answers with its own maximum. The digits are still all
    // taken, and the rest is "x".
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    constexpr auto least = std::numeric_limits<long long>::min();
    const struct {
        std::string_view text;
        std::optional<long long> signed_number;
        std::optional<std::uint64_t> unsigned_number;
        std::string_view rest;  // after the number, or the whole text where there is none
    } cases[] = {
        {"12 34", 12, 12u, " 34"},
        {"7", 7, 7u, ""},
        {"", std::nullopt, std::nullopt, ""},
        {" 7", std::nullopt, std::nullopt, " 7"},
        // Only a signed number takes a sign, and the sign must have digits after it.
        {"-3\r\n", -3, std::nullopt, "\r\n"},
        {"+3", 3, std::nullopt, ""},
        {"+-3", std::nullopt, std::nullopt, "+-3"},
        {"-", std::nullopt, std::nullopt, "-"},
        {"18446744073709551615x", std::numeric_limits<long long>::max(), most, "x"},
        {"99999999999999999999999 1", std::numeric_limits<long long>::max(), most, " 1"},
        {"-99999999999999999999999", least, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The reader moves the start of the view it is given, so each type reads from a copy of
        // its own.
        std::string_view s = c.text;
        EXPECT_EQ(leading_number<long long>(s), c.signed_number) << "'" << c.text << "'";
        // Where there is no number the view must be left as it was, sign included: "+-3" stays
        // "+-3", and "-3\r\n" stays whole for the unsigned read although the signed one leaves
        // only the line end.
        EXPECT_EQ(s, c.signed_number ? c.rest : c.text) << "'" << c.text << "'";
        std::string_view u = c.text;
        EXPECT_EQ(leading_number<std::uint64_t>(u), c.unsigned_number) << "'" << c.text << "'";
        EXPECT_EQ(u, c.unsigned_number ? c.rest : c.text) << "'" << c.text << "'";
    }
}

// "nan" and "inf" are listed because from_chars would take them.
TEST(Numbers, ADecimalHasAtMostAPointAndNoExponentOrPlus) {
    const struct {
        std::string_view text;
        std::optional<double> number;
    } cases[] = {
        {"-0.125", -0.125}, {"3", 3.0},          {"0.000000001", 1e-9}, {"+1", std::nullopt},
        {"1e3", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {"1 ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimal_number(c.text), c.number) << "'" << c.text << "'";
}

// The figures of a log are read digit by digit where they can be; each must come out as the
// nearest double, which is what from_chars gives, whatever its digits, and a whole number must
// stop at the bounds of its type.
TEST(Numbers, ADecimalIsTheNearestDoubleHoweverItIsRead) {
    const auto nearest = [](std::string_view text) {
        double v = 0;
        const auto [p, ec] =
            std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
        // The yardstick must itself read the whole text, or a wrong value could pass for the
        // nearest. The check is EXPECT, since ASSERT returns without a value and this lambda has
        // to give one.
        EXPECT_TRUE(ec == std::errc{} && p == text.data() + text.size()) << text;
        return v;
    };
    // 9007199254740992 is 2^53, past which doubles lie 2 apart: 9007199254740993 falls halfway and
    // goes to the even neighbour, 9007199254740992. Scaling by an inexact power of ten can miss
    // the nearest double by one step.
    std::vector<std::string> texts = {
        "0.1", "0.3", "5.510000000", "3600.000000000", "-0.000000000", "-0", "0",
        "1766393600.123456789", "9007199254740992", "9007199254740993", "900719925474099.3",
        "0.9007199254740993", "1234567890123456789", "12345678901234567890", "0.0000000000000000001",
        "1.5000000000000000000000", "00000000000000000000001.5", "3155692599.000000000",
        "-315569259999.500000", "999999999999.000000000", "0.000000001", "1e0", "0.4999999999999999",
    };
    // And many more, of every length of whole part and fraction up to twenty digits, their
    // digits from a fixed sequence.
    std::uint64_t state = 12345;
    for (int whole = 1; whole <= 12; ++whole)
        for (int places = 0; places <= 12; ++places)
            for (int i = 0; i < 20; ++i) {
                std::string t = i % 3 == 0 ? "-" : "";
                for (int d = 0; d < whole + places; ++d) {
                    // Unsigned arithmetic wraps modulo 2^64 by rule, so the sequence is the same
                    // in each run and a failure can be repeated.
                    state = state * 6364136223846793005u + 1442695040888963407u;
                    // With no places d never reaches whole, and the text gets no point.
                    if (d == whole)
                        t += '.';
                    // The top four bits give 0 to 15, and the remainder a digit: 13 gives '3'. The
                    // low bits of such a sequence repeat too soon to be of use.
                    t += static_cast<char>('0' + (state >> 60) % 10);
                }
                texts.push_back(t);
            }
    for (const std::string& t : texts) {
        const std::optional<double> read = decimal_number(t);
        // Only "1e0" has an exponent. It leaves the loop here, since nearest would stop at the 'e'
        // and fail its own check.
        if (t.find('e') != std::string::npos) {
            EXPECT_EQ(read, std::nullopt) << t;
            continue;
        }
        ASSERT_TRUE(read) << t;
        const double want = nearest(t);
        EXPECT_EQ(*read, want) << t;
        // -0.0 == 0.0 holds, so the sign that "-0" must keep is checked apart.
        EXPECT_EQ(std::signbit(*read), std::signbit(want)) << t;
    }
    // The number of digits alone does not settle what fits: 9223372036854775807 is the last long
    // long, and 9999999999999999999, as long, is past it though within 64 unsigned bits. Leading
    // zeros do not count towards the size.
    const struct {
        std::string_view text;
        std::optional<long long> as_long_long;
        std::optional<std::int32_t> as_int32;
        std::optional<std::uint64_t> as_uint64;
    } wholes[] = {
        {"9223372036854775807", std::numeric_limits<long long>::max(), std::nullopt,
         9223372036854775807u},
        {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808u},
        {"-9223372036854775808", std::numeric_limits<long long>::min(), std::nullopt,
         std::nullopt},
        {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
        {"9999999999999999999", std::nullopt, std::nullopt, 9999999999999999999u},
        {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615u},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647, 2147483647u},
        {"2147483648", 2147483648, std::nullopt, 2147483648u},
        {"-2147483648", -2147483648LL, std::numeric_limits<std::int32_t>::min(), std::nullopt},
        {"-2147483649", -2147483649LL, std::nullopt, std::nullopt},
        {"00000000000000000000000000042", 42, 42, 42u},
        {"-0", 0, 0, std::nullopt},
        {"-", std::nullopt, std::nullopt, std::nullopt},
        {"4x", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    // Past its type a whole number is empty, where leading_number saturates: 2147483648 gives no
    // int32, not 2147483647.
    for (const auto& c : wholes) {
        EXPECT_EQ(whole_number<long long>(c.text), c.as_long_long) << c.text;
        EXPECT_EQ(whole_number<std::int32_t>(c.text), c.as_int32) << c.text;
        EXPECT_EQ(whole_number<std::uint64_t>(c.text), c.as_uint64) << c.text;
    }
}

}  // namespace
}  // namespace kronlog
