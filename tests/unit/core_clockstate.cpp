// The clock state: whether adjtimex's answer means a time service keeps the clock, and what the
// state at the mark and the state now say of the time between them.
#include <gtest/gtest.h>

#include <sys/timex.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/clockstate.hpp"

namespace kronlog {
namespace {

// One answer from adjtimex, its return value and status bits together, with the verdict expected
// of it. Both are given because either can deny synchronisation while the other looks good.
struct service_case {
    // Becomes part of the gtest test name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char* name;
    int result;  // adjtimex's return value
    int status;
    bool synchronised;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// service_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const service_case& c, std::ostream* os) { *os << c.name; }

class CoreTimeService : public ::testing::TestWithParam<service_case> {};

TEST_P(CoreTimeService, IsTakenFromTheReturnValueAndTheStatusBits) {
    const service_case& c = GetParam();
    EXPECT_EQ(time_service_synchronised(c.result, c.status), c.synchronised);
}

// The refusals are separated by cause: unsync_bit returns TIME_OK with the bit set, time_error has
// the bit clear, and call_failed has a status of 0 that complains of nothing, so the -1 must
// decide. TIME_INS is not zero either, yet counts as synchronised: a test for TIME_OK alone would
// refuse a clock with a leap second due.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreTimeService,
    ::testing::Values(service_case{"synchronised", TIME_OK, STA_PLL | STA_NANO, true},
                      service_case{"leap_second_due", TIME_INS, STA_PLL | STA_INS, true},
                      service_case{"unsync_bit", TIME_OK, STA_PLL | STA_UNSYNC, false},
                      service_case{"time_error", TIME_ERROR, STA_PLL, false},
                      service_case{"free_running_default", TIME_ERROR, STA_UNSYNC, false},
                      service_case{"call_failed", -1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Times are in nanoseconds, so s is 1000000000. The 64-bit type carries through the products
// below: 86400 * s is 8.64e13, far past 32 bits.
constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t s = 1000 * ms;

// The baseline that the cases vary. Only differences from it matter to the comparisons, but its
// tick must not be 0, which stands for a correction that could not be read.
const clock_state at_mark{"189af3ad-b327-4285-ab77-24da558ce6a5",
                          647013000123456789,
                          0,
                          10000,
                          0,
                          100,
                          STA_UNSYNC,
                          false};

// The state at the mark with one thing changed.
template <class Change>
clock_state changed(Change change) {
    // Works on a copy, so at_mark stays as it is and every case starts from the same state.
    clock_state c = at_mark;
    change(c);
    return c;
}

// Two states and what comparing them should find. An empty then means that no state was recorded
// at the mark.
struct compare_case {
    const char* name;
    std::optional<clock_state> then;
    clock_state now;
    clock_checks expect;
};

void PrintTo(const compare_case& c, std::ostream* os) { *os << c.name; }

class CoreCompareStates : public ::testing::TestWithParam<compare_case> {};

// Compares field by field, so a failure names the finding that differs. The amounts are checked
// only where their flag is expected.
TEST_P(CoreCompareStates, TellsWhatHappenedSinceTheMark) {
    const compare_case& c = GetParam();
    const clock_checks r = compare_states(c.then, c.now);
    const clock_checks& e = c.expect;
    EXPECT_EQ(r.available, e.available);
    EXPECT_EQ(r.restarted, e.restarted);
    EXPECT_EQ(r.boot_unknown, e.boot_unknown);
    EXPECT_EQ(r.stepped, e.stepped);
    EXPECT_EQ(r.slept, e.slept);
    EXPECT_EQ(r.correction_changed, e.correction_changed);
    EXPECT_EQ(r.synchronised, e.synchronised);
    // Without an expected step the amount is left open: ten_ms_is_noise moves the clock by 10 ms
    // but expects no step, and says nothing of what r.step then holds.
    if (e.stepped) {
        EXPECT_EQ(r.step, e.step);
    }
    if (e.slept) {
        EXPECT_EQ(r.sleep, e.sleep);
    }
    // The summary is derived from the expected flags instead of being listed per case. It needs a
    // state at the mark, so no_mark_line is not undisturbed although none of its other flags is
    // set.
    EXPECT_EQ(undisturbed(r), e.available && !e.restarted && !e.boot_unknown && !e.stepped &&
                                  !e.slept &&
                                  !e.correction_changed && !e.synchronised);
}

// The expectations name only what is found; the rest stays false.
clock_checks found(void (*set)(clock_checks&)) {
    // Value initialisation clears the flags and amounts, so a finding that a case forgets to name
    // fails the test instead of passing unnoticed.
    clock_checks c{};
    c.available = true;
    set(c);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreCompareStates,
    ::testing::Values(
        compare_case{"same", at_mark, at_mark, found([](clock_checks&) {})},
        compare_case{"another_boot",
                     at_mark,
                     changed([](clock_state& c) {
                         // The step of 3600 s below would count if the boot were the same. With a
                         // different boot, restarted is the sole finding expected.
                         c.boot = "0f1e2d3c-0000-4000-8000-000000000000";
                         // A new boot starts its clocks afresh: these say nothing then.
                         c.rt_boot += 3600 * s;
                         c.boot_mono = 0;
                     }),
                     found([](clock_checks& c) { c.restarted = true; })},
        compare_case{"another_boot_and_a_reset_correction", changed([](clock_state& c) {
                         // Here the mark holds the altered correction and the present state the
                         // baseline's 10000 and 0. Unlike steps and sleep, the correction is still
                         // compared across a restart.
                         c.tick = 9999;
                         c.freq = 485452;
                     }),
                     changed([](clock_state& c) { c.boot = "another"; }),
                     found([](clock_checks& c) {
                         c.restarted = true;
                         c.correction_changed = true;
                     })},
        compare_case{"set_forward", at_mark,
                     changed([](clock_state& c) { c.rt_boot += 3200 * ms; }),
                     found([](clock_checks& c) {
                         c.stepped = true;
                         c.step = 3200 * ms;
                     })},
        compare_case{"set_back", at_mark,
                     changed([](clock_state& c) { c.rt_boot -= 86400 * s; }),
                     found([](clock_checks& c) {
                         c.stepped = true;
                         // The step is now minus then: a clock set back a day gives -86400 s, one
                         // set forward a positive figure.
                         c.step = -86400 * s;
                     })},
        compare_case{"ten_ms_is_noise", at_mark,
                     changed([](clock_state& c) { c.rt_boot -= 10 * ms; }),
                     found([](clock_checks&) {})},
        compare_case{"just_over_ten_ms", at_mark,
                     changed([](clock_state& c) { c.rt_boot += 10 * ms + 1; }),
                     found([](clock_checks& c) {
                         c.stepped = true;
                         // The limit is exclusive: exactly 10 ms is ignored, and one nanosecond
                         // more is reported in full, not just the part above the limit.
                         c.step = 10 * ms + 1;
                     })},
        compare_case{"slept", at_mark,
                     changed([](clock_state& c) { c.boot_mono += 7200 * s; }),
                     found([](clock_checks& c) {
                         c.slept = true;
                         // Sleep is read from the growth of boot_mono, with its own limit: growth
                         // of exactly one second is ignored, 7200 s is reported whole.
                         c.sleep = 7200 * s;
                     })},
        compare_case{"one_second_is_noise", at_mark,
                     changed([](clock_state& c) { c.boot_mono += s; }),
                     found([](clock_checks&) {})},
        compare_case{"tick_changed", at_mark, changed([](clock_state& c) { c.tick = 9999; }),
                     found([](clock_checks& c) { c.correction_changed = true; })},
        compare_case{"freq_changed", at_mark, changed([](clock_state& c) { c.freq = -104296; }),
                     found([](clock_checks& c) { c.correction_changed = true; })},
        // adjtimex could not be read at one end: the correction is not known to have changed.
        compare_case{"correction_unread", at_mark, changed([](clock_state& c) {
                         // A tick of 0 differs from the mark's 10000, so a plain comparison would
                         // report a change here. The unread value has to be recognised first.
                         c.tick = 0;
                         c.freq = 0;
                     }),
                     found([](clock_checks&) {})},
        compare_case{"synchronised_now", at_mark,
                     changed([](clock_state& c) { c.synchronised = true; }),
                     found([](clock_checks& c) { c.synchronised = true; })},
        compare_case{"everything_at_once", at_mark, changed([](clock_state& c) {
                         c.rt_boot -= 500 * ms;
                         c.boot_mono += 90 * s;
                         c.freq = 12345;
                         c.synchronised = true;
                     }),
                     found([](clock_checks& c) {
                         // The findings do not hide one another: the clock went back 500 ms, slept
                         // 90 s, had its freq altered and is now synchronised, and all four are
                         // reported.
                         c.stepped = c.slept = c.correction_changed = c.synchronised = true;
                         c.step = -500 * ms;
                         c.sleep = 90 * s;
                     })},
        compare_case{"no_mark_line", std::nullopt, at_mark, clock_checks{}},
        compare_case{"no_mark_line_synchronised", std::nullopt,
                     changed([](clock_state& c) { c.synchronised = true; }),
                     [] {
                         clock_checks c{};
                         // This flag comes from the present state alone, so it is reported even
                         // with nothing to compare against. available stays false.
                         c.synchronised = true;
                         return c;
                     }()},
        // Without a boot id a restart cannot be told, but the rest is still checked.
        compare_case{"boot_id_unread_at_the_mark", changed([](clock_state& c) { c.boot = ""; }),
                     at_mark, found([](clock_checks& c) { c.boot_unknown = true; })},
        compare_case{"boot_id_unread_now", at_mark, changed([](clock_state& c) {
                         c.boot = "";
                         c.rt_boot += 3200 * ms;
                     }),
                     found([](clock_checks& c) {
                         // An unknown boot does not suppress the step as a known restart does: the
                         // 3200 ms are still reported, beside the warning that the boot is
                         // unknown.
                         c.boot_unknown = true;
                         c.stepped = true;
                         c.step = 3200 * ms;
                     })},
        // Values from an edited log do not overflow the differences.
        compare_case{"extreme_values",
                     changed([](clock_state& c) { c.rt_boot = INT64_MIN; }),
                     changed([](clock_state& c) { c.rt_boot = INT64_MAX; }),
                     found([](clock_checks& c) {
                         c.stepped = true;
                         // INT64_MAX minus INT64_MIN is 2^64 - 1, which does not fit, and signed
                         // overflow is undefined. The step stops at the largest value instead.
                         c.step = INT64_MAX;
                     })}),
    [](const auto& info) { return std::string(info.param.name); });

// The check is looser than the kernel's 36-character UUID: e2e-boot-0 passes too. Lengths of 1 and
// up to 64 are the frame, with 64 accepted and 65 refused. Spaces, equals signs, control
// characters and bytes outside ASCII are refused.
TEST(CoreBootId, TakesTheKernelsFormAndNothingThatCouldBreakALogLine) {
    EXPECT_TRUE(valid_boot_id("189af3ad-b327-4285-ab77-24da558ce6a5"));
    EXPECT_TRUE(valid_boot_id("e2e-boot-0"));
    EXPECT_TRUE(valid_boot_id(std::string(64, 'a')));
    EXPECT_FALSE(valid_boot_id(""));
    EXPECT_FALSE(valid_boot_id(std::string(65, 'a')));
    for (const char* bad : {"with space", "a=b", "line\nbreak", "tab\t", "-\r", "caf\xc3\xa9"})
        EXPECT_FALSE(valid_boot_id(bad)) << bad;
}

}  // namespace
}  // namespace kronlog
