// Which typed moments are a time of day and a date at all.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/reference.hpp"

namespace kronlog {
namespace {

// 256 is 0 when cut to eight bits and UINT64_MAX is -1 when read as signed, so the fields must be
// compared at their full width. A leap second, 23:59:60, is refused like any other 60.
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

// A century year is a leap year only when 400 divides it: 29 February is in 2000 and not in 1900.
// 259 is 256 + 3, a March if cut to eight bits.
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
    // The first and last years both belong to the range, so the days just outside 1980 to 2099
    // fail.
    EXPECT_FALSE(is_date(12, 31, 1979, 1980, 2099));
    EXPECT_TRUE(is_date(1, 1, 1980, 1980, 2099));
    EXPECT_TRUE(is_date(12, 31, 2099, 1980, 2099));
    EXPECT_FALSE(is_date(1, 1, 2100, 1980, 2099));
}

}  // namespace
}  // namespace kronlog
