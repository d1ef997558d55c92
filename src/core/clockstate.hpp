// The machine's clock state at one moment, and what two such states say of the time between
// them: whether the machine was restarted, the clock set, the machine asleep, or the kernel's
// correction changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kronlog {

struct clock_state {
    std::string boot;        // the boot id; empty when it could not be read
    std::int64_t rt_boot;    // CLOCK_REALTIME minus CLOCK_BOOTTIME, in nanoseconds
    std::int64_t boot_mono;  // CLOCK_BOOTTIME minus CLOCK_MONOTONIC, in nanoseconds
    long tick;               // microseconds per tick; 0 when adjtimex could not be read
    long freq;               // the frequency offset, in ppm with a 16-bit fraction
    long hz;                 // USER_HZ, the ticks per second that tick is counted in
    int status;              // adjtimex's status bits
    bool synchronised;       // the kernel reports the clock as kept by a time service
};

// Whether text can stand for a boot id in the log: 1 to 64 letters, digits and hyphens, as the
// kernel's are.
bool valid_boot_id(std::string_view text);

// Whether adjtimex's return value (the clock state, or -1 when the call failed) and status bits
// say that a time service keeps the clock synchronised.
bool time_service_synchronised(int adjtimex_result, int status);

// Whether a time service steers the clock, and how the kernel tells it: its phase-locked or its
// frequency-locked loop is on (STA_PLL, STA_FLL), or it reports the clock as synchronised. A
// correction set by hand would be overridden by the service, or would fight it.
enum class time_service { none, pll, fll, synchronised };
time_service time_service_steering(const clock_state& s);

// Whether time_service_steering finds any: the offsets and the rate measured then are the
// service's work, not the free-running clock's.
bool steered(const clock_state& s);

// A step of the clock smaller than this is the noise of reading two clocks one after the other.
inline constexpr std::int64_t step_threshold_ns = 10'000'000;
// The suspended time the kernel counts grows by a little on some machines without a sleep.
inline constexpr std::int64_t sleep_threshold_ns = 1'000'000'000;

struct clock_checks {
    bool available;           // the state at the mark is known, so the rest was checked
    bool restarted;           // another boot: the step and the sleep are then not known
    bool boot_unknown;        // a boot id is missing, at the mark or now: a restart cannot be
                              // told, and the rest is checked as if there was none
    bool stepped;             // the clock was set by step
    std::int64_t step;        // nanoseconds; below zero when the clock was set back
    bool slept;               // the machine was suspended for sleep
    std::int64_t sleep;       // nanoseconds
    bool correction_changed;  // tick or freq is not what it was at the mark
    bool synchronised;        // now; known whether or not the state at the mark is
    bool steered;             // a time service steered the clock at the mark (where it is
                              // known) or now
};

// What happened between the mark, whose state is at_mark if it is known, and now.
clock_checks compare_states(const std::optional<clock_state>& at_mark, const clock_state& now);

// Whether the checks were made and found nothing.
bool undisturbed(const clock_checks& c);

}  // namespace kronlog
