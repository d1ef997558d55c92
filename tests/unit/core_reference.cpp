// Which typed moments are a time of day and a date at all, and which references look mistyped
// beside the mark and the clock's reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/reference.hpp"

namespace kronlog {
namespace {

TEST(CoreReference, ATimeOfDayHasHour0To23AndMinuteAndSecond0To59) {
    const struct {
        std::uint64_t h, m, s;
        bool valid;
    } cases[] = {
        {0, 0, 0, true},     {23, 59, 59, true},  {12, 30, 5, true},    {24, 0, 0, false},
        {23, 60, 0, false},  {23, 59, 60, false}, {25, 61, 61, false},  {256, 0, 0, false},
        {0, 0, UINT64_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_time_of_day(c.h, c.m, c.s), c.valid) << c.h << ":" << c.m << ":" << c.s;
}

TEST(CoreReference, ADateIsADayTheMonthHasInAYearOfTheRange) {
    const struct {
        std::uint64_t mon, day, year;
        bool valid;
    } cases[] = {
        {1, 31, 1990, true},   {2, 28, 1990, true},   {2, 29, 1992, true},
        {2, 29, 2000, true},   {2, 29, 1900, false},  {2, 29, 1991, false},
        {2, 30, 1992, false},  {4, 30, 1990, true},   {4, 31, 1990, false},
        {6, 31, 1990, false},  {9, 31, 1990, false},  {11, 31, 1990, false},
        {12, 31, 1990, true},  {1, 32, 1990, false},  {0, 1, 1990, false},
        {13, 1, 1990, false},  {1, 0, 1990, false},   {1, 1, 1, true},
        {12, 31, 9999, true},  {1, 1, 0, false},      {1, 1, 10000, false},
        {259, 3, 1990, false}, {3, 259, 1990, false}, {3, 15, UINT64_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_date(c.mon, c.day, c.year, 1, 9999), c.valid)
            << c.mon << "/" << c.day << "/" << c.year;
    EXPECT_FALSE(is_date(12, 31, 1979, 1980, 2099));
    EXPECT_TRUE(is_date(1, 1, 1980, 1980, 2099));
    EXPECT_TRUE(is_date(12, 31, 2099, 1980, 2099));
    EXPECT_FALSE(is_date(1, 1, 2100, 1980, 2099));
}

// The mark of the worked example: 12:00:00 on 1 March 1990.
constexpr mark_record example_mark{12, 0, 0, 0, 3, 1, 1990};

struct doubt_case {
    const char* what;
    mark_record mark;
    moment reference;
    moment reading;
    reference_doubt doubt;
    double expected_ahead = 0;  // where the mark and the fit put the clock, in seconds
};

TEST(CoreReference, AReferenceFarFromTheClockOrBeforeTheMarkIsInDoubt) {
    const doubt_case cases[] = {
        {"the worked example", example_mark, {12, 0, 0, 0, 4, 10, 1990},
         {12, 0, 5, 50, 4, 10, 1990}, reference_doubt::none},
        {"an hour ahead of the clock exactly", example_mark, {13, 0, 0, 0, 4, 10, 1990},
         {12, 0, 0, 0, 4, 10, 1990}, reference_doubt::none},
        {"a hundredth more than an hour ahead", example_mark, {13, 0, 0, 0, 4, 10, 1990},
         {11, 59, 59, 99, 4, 10, 1990}, reference_doubt::far_from_expected},
        {"an hour behind the clock exactly", example_mark, {11, 0, 0, 0, 4, 10, 1990},
         {12, 0, 0, 0, 4, 10, 1990}, reference_doubt::none},
        {"a hundredth more than an hour behind", example_mark, {11, 0, 0, 0, 4, 10, 1990},
         {12, 0, 0, 1, 4, 10, 1990}, reference_doubt::far_from_expected},
        // An hour's difference of zones is lost in the drift; two are not.
        {"another time zone", example_mark, {14, 0, 0, 0, 4, 10, 1990},
         {12, 0, 5, 50, 4, 10, 1990}, reference_doubt::far_from_expected},
        {"the wrong month", example_mark, {12, 0, 0, 0, 5, 10, 1990},
         {12, 0, 5, 50, 4, 10, 1990}, reference_doubt::far_from_expected},
        // Also before the mark: being far from the clock is told first.
        {"a two-digit year", {12, 0, 0, 0, 11, 1, 2026}, {12, 0, 0, 0, 12, 22, 26},
         {12, 0, 4, 85, 12, 22, 2026}, reference_doubt::far_from_expected},
        {"across midnight, close to the clock", example_mark, {0, 0, 10, 0, 4, 11, 1990},
         {23, 59, 50, 0, 4, 10, 1990}, reference_doubt::none},
        {"before the mark, the clock as well", {12, 0, 0, 0, 4, 10, 1990},
         {11, 0, 0, 0, 4, 10, 1990}, {11, 0, 0, 0, 4, 10, 1990}, reference_doubt::before_mark},
        {"a second before the mark", {12, 0, 0, 99, 4, 10, 1990}, {11, 59, 59, 0, 4, 10, 1990},
         {11, 59, 59, 0, 4, 10, 1990}, reference_doubt::before_mark},
        {"exactly at the mark", {12, 0, 0, 0, 4, 10, 1990}, {12, 0, 0, 0, 4, 10, 1990},
         {12, 0, 0, 0, 4, 10, 1990}, reference_doubt::none},
        {"at the mark itself, its hundredths ignored", {12, 0, 0, 99, 4, 10, 1990},
         {12, 0, 0, 0, 4, 10, 1990}, {12, 0, 0, 0, 4, 10, 1990}, reference_doubt::none},
        // Measured from where the mark and the fit put the clock, not from zero: a clock found
        // two hours fast at the mark reads two hours ahead of a right reference.
        {"two hours ahead, as the mark found it", example_mark, {10, 0, 0, 0, 4, 10, 1990},
         {12, 0, 5, 50, 4, 10, 1990}, reference_doubt::none, 7200},
        {"right by the clock, two hours off the mark's offset", example_mark,
         {12, 0, 0, 0, 4, 10, 1990}, {12, 0, 5, 50, 4, 10, 1990},
         reference_doubt::far_from_expected, 7200},
        {"an hour and a half behind a fit that puts the clock an hour behind", example_mark,
         {13, 30, 0, 0, 4, 10, 1990}, {12, 0, 0, 0, 4, 10, 1990}, reference_doubt::none,
         -3600},
    };
    for (const doubt_case& c : cases)
        EXPECT_EQ(doubt_reference(c.mark, c.reference, c.reading, c.expected_ahead), c.doubt)
            << c.what;
}

TEST(CoreReference, EachDoubtHasALineThatFitsTheBottomRow) {
    EXPECT_EQ(doubt_notice(reference_doubt::none), nullptr);
    for (const reference_doubt d : {reference_doubt::far_from_expected, reference_doubt::before_mark}) {
        const char* text = doubt_notice(d);
        ASSERT_NE(text, nullptr);
        // From column 10, a line of 71 characters would fill the bottom-right cell and scroll.
        EXPECT_LT(std::strlen(text), 71u) << text;
        EXPECT_NE(std::strstr(text, "check what you typed"), nullptr) << text;
    }
}

}  // namespace
}  // namespace kronlog
