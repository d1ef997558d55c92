// Day counts, checked against worked examples and, day by day, against std::chrono's calendar.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "core/calendar.hpp"

namespace kronlog {
namespace {

namespace chr = std::chrono;

struct monthdays_case {
    std::int32_t m, yr, want;
};

TEST(CoreCalendar, Monthdays) {
    const monthdays_case cases[] = {
        {1, 1999, 0},   {1, 2000, 0},   {1, 1900, 0},  {2, 1999, 31},  {2, 2000, 31},
        {3, 1999, 59},  {3, 2000, 60},  {3, 1900, 59}, {3, 1600, 60},  {3, 1996, 60},
        {4, 1990, 90},  {7, 1990, 181}, {12, 1999, 334}, {12, 2000, 335},
        // A month of 1 or less counts no months, and no leap day either.
        {0, 2000, 0},   {-1, 2000, 0},  {-12, 1999, 0},
        {std::numeric_limits<std::int32_t>::min(), 2000, 0},
        // A month above 12 counts the whole year and goes no further.
        {13, 1999, 365}, {13, 2000, 366}, {14, 2000, 366}, {1000, 1999, 365},
        {std::numeric_limits<std::int32_t>::max(), 2000, 366},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monthdays(c.m, c.yr), c.want) << "monthdays(" << c.m << ", " << c.yr << ")";
}

struct span_case {
    std::int32_t y0, m0, d0, y1, m1, d1, days;
};

TEST(CoreCalendar, DayNumberDifferences) {
    const span_case cases[] = {
        {1999, 12, 31, 2000, 1, 1, 1}, {2000, 2, 28, 2000, 3, 1, 2},
        {1900, 2, 28, 1900, 3, 1, 1},  {1999, 1, 1, 2000, 1, 1, 365},
        {2000, 1, 1, 2001, 1, 1, 366}, {1990, 3, 1, 1990, 4, 10, 40},
        {1, 1, 1, 2, 1, 1, 365},       {1600, 1, 1, 2000, 1, 1, 146097},
        // The day is added unchecked: 30 February runs on into March.
        {1999, 3, 2, 1999, 2, 30, 0},  {2000, 3, 1, 2000, 2, 30, 0},
        {1999, 1, 1, 1999, 1, 0, -1},  {1999, 1, 1, 1999, 1, 366, 365},
        // Months outside 1 to 12 are clamped: 13 is the next year's January, 0 is January.
        {1991, 1, 1, 1990, 13, 1, 0},  {2000, 1, 15, 2000, 0, 15, 0},
        {2000, 1, 1, 2000, -7, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(day_number(c.y1, c.m1, c.d1) - day_number(c.y0, c.m0, c.d0), c.days)
            << c.y0 << "-" << c.m0 << "-" << c.d0 << " to " << c.y1 << "-" << c.m1 << "-" << c.d1;
}

// Every day from first to last year: consecutive days one apart, each day's distance from the
// first matching std::chrono, and the month lengths and leap years agreeing with it.
void sweep(int first, int last) {
    const chr::sys_days origin{chr::year{first} / 1 / 1};
    const std::int64_t origin_number = day_number(first, 1, 1);
    std::int64_t previous = origin_number - 1;
    for (int y = first; y <= last; ++y) {
        ASSERT_EQ(leap_year(y), chr::year{y}.is_leap()) << y;
        for (int m = 1; m <= 12; ++m) {
            const auto last_day = chr::year_month_day_last{
                chr::year{y}, chr::month_day_last{chr::month{static_cast<unsigned>(m)}}};
            const int length = static_cast<int>(static_cast<unsigned>(last_day.day()));
            ASSERT_EQ(days_in_month(m, y), length) << y << "-" << m;
            for (int d = 1; d <= length; ++d) {
                const std::int64_t n = day_number(y, m, d);
                ASSERT_EQ(n, previous + 1) << y << "-" << m << "-" << d;
                const chr::sys_days date{chr::year{y} / m / d};
                ASSERT_EQ(n - origin_number, (date - origin).count()) << y << "-" << m << "-" << d;
                previous = n;
            }
        }
    }
}

TEST(CoreCalendar, EveryDayOfYears1To9999MatchesChrono) { sweep(1, 9999); }

// Beyond the years a mark may carry, the count still runs evenly.
TEST(CoreCalendar, EveryDayOfYearsAfter9999MatchesChrono) {
    sweep(9999, 12000);
    sweep(32000, 32766);
}

// The far ends of the range the header promises, where std::chrono's calendar stops: a 400-year
// cycle is 146097 days, and the days within a month run evenly.
TEST(CoreCalendar, FarYearsKeepTheFourHundredYearCycle) {
    for (const std::int32_t y : {1, 1'000'001, 4'999'600}) {
        EXPECT_EQ(day_number(y + 400, 1, 1) - day_number(y, 1, 1), 146097) << y;
        EXPECT_EQ(day_number(y + 400, 3, 1) - day_number(y, 3, 1), 146097) << y;
        EXPECT_EQ(day_number(y + 1, 1, 1) - day_number(y, 12, 31), 1) << y;
    }
    EXPECT_EQ(day_number(5'000'000, 1, 100'000'000) - day_number(5'000'000, 1, 1), 99'999'999);
    EXPECT_EQ(day_number(5'000'000, 1, -100'000'000) - day_number(5'000'000, 1, 1),
              -100'000'001);
}

// Nonsense arguments give nonsense, but defined, results: the sanitizer build judges this test.
TEST(CoreCalendar, ExtremeArgumentsAreDefined) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    const std::int32_t values[] = {lo, lo + 1, -1, 0, 1, 12, 13, hi - 1, hi};
    std::int64_t sum = 0;
    for (const std::int32_t a : values) {
        sum += leap_year(a);
        for (const std::int32_t b : values) {
            sum += monthdays(a, b);
            for (const std::int32_t c : values)
                sum += day_number(a, b, c);
        }
    }
    (void)sum;
    EXPECT_TRUE(leap_year(lo));  // -2^31 is divisible by 4 and not by 100
    EXPECT_FALSE(leap_year(hi));
    EXPECT_EQ(monthdays(hi, lo), 366);
    EXPECT_EQ(monthdays(lo, lo), 0);
}

}  // namespace
}  // namespace kronlog
