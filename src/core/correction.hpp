// The kernel's correction that would cancel a measured rate: the tick and frequency to give
// adjtimex.
#pragma once

#include "core/clockstate.hpp"

namespace kronlog {

enum class correction_status {
    ok,       // tick and freq are the correction to apply
    beyond,   // the rate needs more than the kernel can correct
    unknown,  // the correction now in force, or USER_HZ, could not be read
    withheld, // a correction would mean nothing here: none is given (the caller decides)
};

// Why a correction is withheld.
enum class withholding {
    none,
    restarted,           // the machine restarted since the mark: the time it was off drifted
                         // by another clock than the running one
    slept,               // the machine slept since the mark, on another clock too
    correction_changed,  // tick or freq changed since the mark: the rate was measured under
                         // another correction than the one now in force
    steered,             // a time service steered the clock since the mark: the offsets are
                         // its work, and the free-running clock's rate is not in them
    reference_doubted,   // the reference looks mistyped, so the rate does too
    within_error,        // the rate is less than twice its bound from zero: it may be noise
};

struct correction {
    correction_status status;
    long tick;  // microseconds per tick
    long freq;  // ppm with a 16-bit fraction
    withholding why = withholding::none;  // when status is withheld
};

// The limits adjtimex takes: tick within 10 % of its nominal value, and freq.
inline constexpr long tick_low = 900000;   // divided by USER_HZ
inline constexpr long tick_high = 1100000; // divided by USER_HZ
inline constexpr long freq_limit = 32768000;

// The correction to apply to a clock that runs rate_ppm fast (below zero: slow) under the
// correction tick and freq now in force, with user_hz ticks a second. The nominal tick is
// T = (1000000 + user_hz / 2) / user_hz; each microsecond of tick away from it is user_hz ppm,
// and 65536 of freq is one ppm. The wanted correction is exact, not the difference of the two:
// a clock that runs (1 + rate) times as fast as it should under the correction S0 now in force
// is right under S = (1 + S0) / (1 + rate) - 1. As much of S as can be is taken in whole ticks,
// rounded, and the rest in freq.
correction compute_correction(double rate_ppm, long tick, long freq, long user_hz);

// What ended the mark's stretch since the mark, as a reason to withhold a correction: a
// restart, a sleep or a change of the kernel's correction, the first that holds; none if none.
withholding stretch_ended_by(const clock_checks& c);

// The correction to show for a rate of rate_ppm +- bound: withheld (the first reason that
// holds, in the order of withholding: ended, which is stretch_ended_by's, then the rest) where
// it would mean nothing, else compute_correction's. Where it is shown, the correction in force
// at the mark is the one now in force.
correction advise_correction(double rate_ppm, double bound, withholding ended,
                             bool reference_doubted, long tick, long freq, long user_hz);

}  // namespace kronlog
