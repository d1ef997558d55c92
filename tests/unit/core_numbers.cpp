// The one reader of numbers: whole texts with the range a caller takes, and the leading number
// of an entry line or a mark file, read past 64 bits without wrapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/numbers.hpp"

namespace kronlog {
namespace {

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
    for (const auto& c : cases)
        EXPECT_EQ(whole_number_in(c.text, -5, 1000), c.number) << "'" << c.text << "'";
    EXPECT_EQ(whole_number<unsigned>("ff", 16), 255u);
    EXPECT_EQ(whole_number<unsigned>("-1"), std::nullopt);
    EXPECT_EQ(whole_number<long long>("-9223372036854775808"),
              std::numeric_limits<long long>::min());
}

TEST(Numbers, ALeadingNumberStopsAtItsLastDigitAndSaturatesPastItsType) {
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
        std::string_view s = c.text;
        EXPECT_EQ(leading_number<long long>(s), c.signed_number) << "'" << c.text << "'";
        EXPECT_EQ(s, c.signed_number ? c.rest : c.text) << "'" << c.text << "'";
        std::string_view u = c.text;
        EXPECT_EQ(leading_number<std::uint64_t>(u), c.unsigned_number) << "'" << c.text << "'";
        EXPECT_EQ(u, c.unsigned_number ? c.rest : c.text) << "'" << c.text << "'";
    }
}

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

}  // namespace
}  // namespace kronlog
