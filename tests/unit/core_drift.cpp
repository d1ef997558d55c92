// The drift computation. Each case gives the intermediate figures worked out by hand: s, the
// reference minus the clock in hundredths, and the whole days and whole 30-day months from the
// mark to the reference. The results must then be s / divisor / -100.0, and act acd * 1193180.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/drift.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

// A mark, a reference and a clock reading, with the whole-number figures the drift must be built
// from. Keeping those in the table shows whether a wrong result comes from the counting or the
// division.
struct drift_case {
    const char* name;
    mark_record mark;
    moment reference;
    moment reading;
    // Negative when the clock is ahead: a reading of 12:00:05.50 against a reference of 12:00:00
    // gives -550.
    std::int64_t s;
    std::int64_t days;    // 0: no daily figures
    std::int64_t months;  // 0: no monthly figure
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const drift_case& c, std::ostream* os) { *os << c.name; }

class CoreDrift : public ::testing::TestWithParam<drift_case> {};

// The flags must follow the counts, not the sign of the span: a reference 40 days before the mark
// still gives daily and monthly figures, from -40 and -1.
TEST_P(CoreDrift, FollowsFromTheHundredthsAndTheWholeDaysAndMonths) {
    const drift_case& c = GetParam();
    const drift r = compute_drift(c.mark, c.reference, c.reading);
    EXPECT_EQ(r.daily, c.days != 0);
    EXPECT_EQ(r.monthly, c.months != 0);
    // Checked even where no figure is given, since a division by zero days would leave an infinity
    // or a NaN behind.
    EXPECT_TRUE(std::isfinite(r.act) && std::isfinite(r.acd) && std::isfinite(r.acm));
    if (c.days != 0) {
        // Dividing by -100 turns hundredths into seconds and flips the sign, so a fast clock gives
        // a positive figure: -550 / 40 / -100 is 0.1375 seconds a day.
        const double acd = static_cast<double>(c.s) / static_cast<double>(c.days) / -100.0;
        EXPECT_DOUBLE_EQ(r.acd, acd);
        EXPECT_DOUBLE_EQ(r.act, acd * 1193180.0);
    }
    if (c.months != 0) {
        EXPECT_DOUBLE_EQ(r.acm, static_cast<double>(c.s) / static_cast<double>(c.months) / -100.0);
    }
}

// Mark 12:00:00 on 1 March 1990; reference 40 days later.
constexpr mark_record march_1{12, 0, 0, 0, 3, 1, 1990};
// 30 days lead to 31 March and 10 more to 10 April: 40 whole days, one whole 30-day month.
constexpr moment april_10{12, 0, 0, 0, 4, 10, 1990};

// Whole days and months are cut off towards zero. A reference 86399 s before the mark counts 0
// days, not -1, and 29 days 23:59:59 count 29 days and no month. In mark_hundredths_ignored,
// counting the 99 hundredths would leave the span just short of 40 days and give 39. The LL suffix
// is needed because 7305 * 8640000 is about 6.3e10, too large for a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreDrift,
    ::testing::Values(
        drift_case{"worked_example", march_1, april_10, {12, 0, 5, 50, 4, 10, 1990}, -550, 40, 1},
        drift_case{"clock_exactly_right", march_1, april_10, april_10, 0, 40, 1},
        drift_case{"clock_behind", march_1, april_10, {11, 59, 54, 50, 4, 10, 1990}, 550, 40, 1},
        drift_case{"59_days_23_hours", {0, 0, 0, 0, 1, 1, 1990}, {23, 0, 0, 0, 3, 1, 1990},
                   {23, 0, 11, 80, 3, 1, 1990}, -1180, 59, 1},
        drift_case{"clock_behind_across_midnight", {0, 0, 10, 0, 6, 20, 1990},
                   {0, 0, 10, 0, 6, 30, 1990}, {23, 59, 50, 0, 6, 29, 1990}, 2000, 10, 0},
        drift_case{"clock_behind_across_new_year", {0, 0, 10, 0, 12, 1, 1990},
                   {0, 0, 10, 0, 1, 1, 1991}, {23, 59, 50, 0, 12, 31, 1990}, 2000, 31, 1},
        drift_case{"clock_behind_across_leap_day", {0, 0, 10, 0, 1, 1, 1992},
                   {0, 0, 10, 0, 3, 1, 1992}, {23, 59, 50, 0, 2, 29, 1992}, 2000, 60, 2},
        drift_case{"clock_ahead_across_midnight", {23, 59, 50, 0, 6, 20, 1990},
                   {23, 59, 50, 0, 6, 30, 1990}, {0, 0, 10, 25, 7, 1, 1990}, -2025, 10, 0},
        drift_case{"reference_before_mark", march_1, {12, 0, 0, 0, 1, 20, 1990},
                   {12, 0, 5, 50, 1, 20, 1990}, -550, -40, -1},
        drift_case{"reference_under_a_day_before_mark", march_1, {12, 0, 1, 0, 2, 28, 1990},
                   {12, 0, 2, 0, 2, 28, 1990}, -100, 0, 0},
        drift_case{"reference_at_the_mark", march_1, {12, 0, 0, 0, 3, 1, 1990},
                   {12, 0, 0, 0, 3, 1, 1990}, 0, 0, 0},
        drift_case{"a_second_under_a_day", march_1, {11, 59, 59, 0, 3, 2, 1990},
                   {12, 0, 0, 0, 3, 2, 1990}, -100, 0, 0},
        drift_case{"exactly_a_day", march_1, {12, 0, 0, 0, 3, 2, 1990},
                   {12, 0, 1, 0, 3, 2, 1990}, -100, 1, 0},
        drift_case{"a_second_under_30_days", march_1, {11, 59, 59, 0, 3, 31, 1990},
                   {12, 0, 0, 0, 3, 31, 1990}, -100, 29, 0},
        drift_case{"exactly_30_days", march_1, {12, 0, 0, 0, 3, 31, 1990},
                   {12, 0, 1, 0, 3, 31, 1990}, -100, 30, 1},
        drift_case{"mark_hundredths_ignored", {12, 0, 0, 99, 3, 1, 1990}, april_10,
                   {12, 0, 5, 50, 4, 10, 1990}, -550, 40, 1},
        drift_case{"reading_hundredths_counted", march_1, april_10, {12, 0, 5, 0, 4, 10, 1990},
                   -500, 40, 1},
        drift_case{"reference_hundredths_counted", march_1, {12, 0, 0, 25, 4, 10, 1990},
                   {12, 0, 5, 50, 4, 10, 1990}, -525, 40, 1},
        // Typed 2010 for 1990: 7305 days between reference and clock; s is 6.3e10.
        drift_case{"reference_20_years_from_reading", {12, 0, 0, 0, 1, 1, 1990},
                   {12, 0, 0, 0, 2, 10, 2010}, {12, 0, 5, 50, 2, 10, 1990},
                   7305LL * 8640000 - 550, 7345, 244},
        drift_case{"mark_in_year_1_reference_in_9999", {0, 0, 0, 0, 1, 1, 1},
                   {0, 0, 0, 0, 1, 1, 9999}, {0, 0, 1, 0, 1, 1, 9999}, -100, 3651694, 121723}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact rate: how far the clock ran ahead over the exact time from the mark to the
// reference, the mark's hundredths counted, with the bound of two key presses good to 0.1 s.
struct rate_case {
    const char* name;
    mark_record mark;
    moment reference;
    moment reading;
    // Reading minus reference, the opposite sign to s in drift_case: 550 here is -550 there.
    std::int64_t ahead;    // hundredths
    // Counted to the hundredth and not cut to whole days; 40 days are 345600000.
    std::int64_t elapsed;  // hundredths
    double ppm;            // as shown, to six decimals
    // Also in ppm. The two errors of 0.1 s combine as the root of the sum of their squares,
    // 0.141421 s, which over 3456000 s is 0.040921 ppm.
    double bound;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }

class CoreRate : public ::testing::TestWithParam<rate_case> {};

// ahead and elapsed must be right even when no rate can be given, so they are compared before the
// check on the span.
TEST_P(CoreRate, IsTheGainOverTheExactSpan) {
    const rate_case& c = GetParam();
    const rate r = test::rate_of(c.mark, c.reference, c.reading);
    EXPECT_EQ(r.ahead, c.ahead);
    EXPECT_EQ(r.elapsed, c.elapsed);
    // A rate needs time to have passed since the mark. Negative spans are refused as well as zero,
    // although compute_drift accepts them.
    EXPECT_EQ(r.known, c.elapsed > 0);
    if (c.elapsed > 0) {
        // Half a unit in the sixth decimal, the precision to which the table's figures are
        // written.
        EXPECT_NEAR(r.ppm, c.ppm, 5e-7);
        EXPECT_NEAR(r.bound, c.bound, 5e-7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreRate,
    ::testing::Values(
        rate_case{"worked_example", march_1, april_10, {12, 0, 5, 50, 4, 10, 1990}, 550,
                  345600000, 1.591435, 0.040921},
        rate_case{"clock_behind", march_1, april_10, {11, 59, 54, 50, 4, 10, 1990}, -550,
                  345600000, -1.591435, 0.040921},
        // 99 hundredths of the mark shorten the span: 3455999.01 s.
        rate_case{"mark_hundredths_counted", {12, 0, 0, 99, 3, 1, 1990}, april_10,
                  {12, 0, 5, 50, 4, 10, 1990}, 550, 345599901, 1.591436, 0.040921},
        // Not truncated to whole days: 1.9 days give the rate of 1.9 days.
        rate_case{"a_day_and_nine_tenths", march_1, {9, 36, 0, 0, 3, 3, 1990},
                  {9, 36, 1, 0, 3, 3, 1990}, 100, 16416000, 6.091618, 0.861485},
        rate_case{"under_a_day", march_1, {13, 0, 0, 0, 3, 1, 1990}, {13, 0, 0, 36, 3, 1, 1990},
                  36, 360000, 100.0, 39.283710},
        rate_case{"across_midnight", march_1, {0, 0, 10, 0, 4, 11, 1990},
                  {23, 59, 50, 0, 4, 10, 1990}, -2000, 349921000, -5.715576, 0.040415},
        rate_case{"reference_at_the_mark", march_1, {12, 0, 0, 0, 3, 1, 1990},
                  {12, 0, 1, 0, 3, 1, 1990}, 100, 0, 0, 0},
        rate_case{"reference_before_the_mark", march_1, {12, 0, 0, 0, 2, 28, 1990},
                  {12, 0, 0, 0, 2, 28, 1990}, 0, -8640000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's first case with the results written out, so that a mistake shared by the code and
// the formula in CoreDrift would show: 5.5 s over 40 days is 0.1375, and times 1193180 that is
// 164062.25.
TEST(CoreDriftFigures, WorkedExample) {
    const drift r = compute_drift(march_1, april_10, {12, 0, 5, 50, 4, 10, 1990});
    ASSERT_TRUE(r.daily);
    ASSERT_TRUE(r.monthly);
    EXPECT_DOUBLE_EQ(r.acd, 0.1375);
    EXPECT_DOUBLE_EQ(r.acm, 5.5);
    EXPECT_DOUBLE_EQ(r.act, 164062.25);
}

// The same 5.5 s in the other direction: each figure changes its sign and nothing else.
TEST(CoreDriftFigures, ClockBehindGivesNegativeFigures) {
    const drift r = compute_drift(march_1, april_10, {11, 59, 54, 50, 4, 10, 1990});
    EXPECT_DOUBLE_EQ(r.acd, -0.1375);
    EXPECT_DOUBLE_EQ(r.acm, -5.5);
    EXPECT_DOUBLE_EQ(r.act, -164062.25);
}

TEST(CoreDriftFigures, ClockExactlyRightGivesZero) {
    const drift r = compute_drift(march_1, april_10, april_10);
    // 0 / 40 / -100.0 is negative zero in floating point. It compares equal to 0.0, so these
    // checks do not tell the two apart.
    EXPECT_EQ(r.acd, 0.0);
    EXPECT_EQ(r.acm, 0.0);
    EXPECT_EQ(r.act, 0.0);
}

// An independent check of the whole computation for spans where 32-bit sums would overflow:
// the same figures from std::chrono's time points.
TEST(CoreDriftFigures, LongSpansAgreeWithChrono) {
    using namespace std::chrono;
    // The first span is about 2.16e9 seconds, just past a signed 32-bit count. The third runs
    // backwards from 9999 to year 1, and the second and fourth have readings 100 and 1000 years
    // behind the reference, which makes s large too.
    struct span {
        mark_record mark;
        moment reference, reading;
    } const spans[] = {
        {{8, 30, 0, 0, 5, 17, 1985}, {9, 15, 30, 0, 11, 2, 2053}, {9, 15, 21, 7, 11, 2, 2053}},
        {{0, 0, 0, 0, 1, 1, 1990}, {6, 0, 0, 0, 6, 6, 2090}, {6, 0, 0, 0, 6, 6, 1990}},
        {{23, 59, 59, 0, 12, 31, 9999}, {0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 99, 1, 1, 1}},
        {{12, 0, 0, 0, 7, 4, 1776}, {12, 0, 0, 0, 7, 4, 2976}, {11, 0, 0, 0, 7, 4, 1976}},
    };
    // Leaves out the hundredths, so the time points count whole seconds. Those of the reference
    // and reading are added to s below, while the mark's play no part in the whole days.
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
    };
    for (const auto& c : spans) {
        const auto& m = c.mark;
        const auto& f = c.reference;
        const auto& g = c.reading;
        const auto mark_t = at(m.ty0, m.tmo0, m.td0, m.th0, m.tm0, m.ts0);
        const auto ref_t = at(f.ty, f.tmo, f.td, f.th, f.tm, f.ts);
        const auto read_t = at(g.ty, g.tmo, g.td, g.th, g.tm, g.ts);
        const std::int64_t s = (ref_t - read_t).count() * 100 + f.ths - g.ths;
        const std::int64_t elapsed = (ref_t - mark_t).count();
        // Integer division cuts towards zero here too, so the backward span gives negative counts
        // that match compute_drift. 2592000 is 30 days of 86400 s.
        const std::int64_t days = elapsed / 86400;
        const std::int64_t months = elapsed / 2592000;
        const drift r = compute_drift(c.mark, c.reference, c.reading);
        // Stops the test at once if a figure is missing, since comparing the amounts would then
        // mean nothing.
        ASSERT_TRUE(r.daily);
        ASSERT_TRUE(r.monthly);
        const double acd = static_cast<double>(s) / static_cast<double>(days) / -100.0;
        EXPECT_DOUBLE_EQ(r.acd, acd) << m.ty0 << " " << f.ty << " " << g.ty;
        EXPECT_DOUBLE_EQ(r.act, acd * 1193180.0);
        EXPECT_DOUBLE_EQ(r.acm, static_cast<double>(s) / static_cast<double>(months) / -100.0);
    }
}

}  // namespace
}  // namespace kronlog
