// The correction that cancels a measured rate, and where none is given. The figures were worked out by hand from the
// kernel's units: each microsecond of tick is USER_HZ ppm, 65536 of freq is one ppm.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/correction.hpp"

namespace kronlog {
namespace {

constexpr double per_day = 1e6 / 86400;  // ppm of one second a day
constexpr double worked_example = 5.5 / 3456000 * 1e6;

struct correction_case {
    const char* name;
    double rate;  // ppm, above zero when fast
    long tick, freq, hz;
    correction_status status;
    long new_tick, new_freq;
    // What else the result rests on: the rate's bound, what ended the stretch since the mark, a
    // reference that looks mistyped.
    double bound = 0;
    withholding ended = withholding::none;
    bool doubted = false;
    withholding why = withholding::none;
};

void PrintTo(const correction_case& c, std::ostream* os) { *os << c.name; }

class CoreCorrection : public ::testing::TestWithParam<correction_case> {};

TEST_P(CoreCorrection, GivesTheTickAndFrequencyThatCancelTheRate) {
    const correction_case& c = GetParam();
    const correction r =
        advise_correction(c.rate, c.bound, c.ended, c.doubted, c.tick, c.freq, c.hz);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.why, c.why);
    if (c.status == correction_status::ok) {
        EXPECT_EQ(r.tick, c.new_tick);
        EXPECT_EQ(r.freq, c.new_freq);
    }
}

constexpr auto ok = correction_status::ok;
constexpr auto beyond = correction_status::beyond;
constexpr auto unknown = correction_status::unknown;
constexpr auto withheld = correction_status::withheld;

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreCorrection,
    ::testing::Values(
        // The example of the adjtimex utility's own manual: 8 s a day fast.
        correction_case{"gains_8_s_a_day", 8 * per_day, 10000, 0, 100, ok, 9999, 486014},
        correction_case{"loses_8_s_a_day", -8 * per_day, 10000, 0, 100, ok, 10001, -484890},
        correction_case{"worked_example", worked_example, 10000, 0, 100, ok, 10000, -104296},
        correction_case{"right_clock_keeps_nominal", 0, 10000, 0, 100, ok, 10000, 0},
        // USER_HZ 250: a tick of 4000 us, each microsecond of it 250 ppm.
        correction_case{"hz_250_in_freq", 8 * per_day, 4000, 0, 250, ok, 4000, -6067586},
        correction_case{"hz_250_in_tick", 300, 4000, 0, 250, ok, 3999, -3270904},
        // USER_HZ 1000: a tick of 1000 us, each microsecond 1000 ppm.
        correction_case{"hz_1000_in_freq", 8 * per_day, 1000, 0, 1000, ok, 1000, -6067586},
        correction_case{"hz_1000_fast", 600, 1000, 0, 1000, ok, 999, 26237979},
        correction_case{"hz_1000_slow", -1600, 1000, 0, 1000, ok, 1002, -26046359},
        // A correction already in force is counted in: applied again, it stays.
        correction_case{"in_force_kept", 0, 9999, 485452, 100, ok, 9999, 485452},
        correction_case{"in_force_adjusted", worked_example, 9999, 485452, 100, ok, 9999, 381166},
        correction_case{"in_force_far", -3, 10010, -2000000, 100, ok, 10010, -1803201},
        // The kernel takes a tick of 900000 to 1100000 over USER_HZ: a tenth less is right for
        // a clock a ninth fast, a tenth more for one an eleventh slow.
        correction_case{"lowest_tick", 1e6 / 9, 10000, 0, 100, ok, 9000, 0},
        correction_case{"below_lowest_tick", 111173, 10000, 0, 100, beyond, 0, 0},
        correction_case{"highest_tick", -1e6 / 11, 10000, 0, 100, ok, 11000, 0},
        correction_case{"above_highest_tick", -90951, 10000, 0, 100, beyond, 0, 0},
        // At 500 ppm the exact correction is 0.25 ppm from the plain difference of the rates.
        correction_case{"fast_500_ppm", 500, 10000, 0, 100, ok, 9995, 16376},
        correction_case{"slow_500_ppm", -500, 10000, 0, 100, ok, 10005, 16392},
        // A clock that stood still or ran backwards cannot be corrected.
        correction_case{"stood_still", -1e6, 10000, 0, 100, beyond, 0, 0},
        // Past USER_HZ 1000 the rest left to freq can pass its limit of 500 ppm.
        correction_case{"freq_past_its_limit", -900, 500, 0, 2000, beyond, 0, 0},
        correction_case{"wild_rate", 1e300, 10000, 0, 100, beyond, 0, 0},
        correction_case{"tick_unread", worked_example, 0, 0, 100, unknown, 0, 0},
        correction_case{"hz_unread", worked_example, 10000, 0, -1, unknown, 0, 0},
        correction_case{"rate_not_a_number", std::numeric_limits<double>::quiet_NaN(), 10000, 0,
                        100, unknown, 0, 0},
        // Withheld where it would mean nothing, the first reason first.
        correction_case{"restarted", worked_example, 10000, 0, 100, withheld, 0, 0, 0.04,
                        withholding::restarted, true, withholding::restarted},
        correction_case{"slept", worked_example, 10000, 0, 100, withheld, 0, 0, 0.04,
                        withholding::slept, true, withholding::slept},
        correction_case{"correction_changed", worked_example, 10000, 0, 100, withheld, 0, 0, 0.04,
                        withholding::correction_changed, true, withholding::correction_changed},
        correction_case{"reference_doubted", worked_example, 10000, 0, 100, withheld, 0, 0, 0.04,
                        withholding::none, true, withholding::reference_doubted},
        // Two hours after the mark: 138.9 ppm +- 19.6 is a figure; 39 ppm +- 19.6 is not.
        correction_case{"within_twice_its_bound", 39, 10000, 0, 100, withheld, 0, 0, 19.6,
                        withholding::none, false, withholding::within_error},
        correction_case{"slow_within_twice_its_bound", -39, 10000, 0, 100, withheld, 0, 0, 19.6,
                        withholding::none, false, withholding::within_error},
        correction_case{"beyond_twice_its_bound", 138.9, 10000, 0, 100, ok, 9999, -2548086, 19.6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kronlog
