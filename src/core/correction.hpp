// The kernel's correction that would cancel a measured rate: the tick and frequency to give
// adjtimex.
#pragma once

namespace kronlog {

enum class correction_status {
    ok,       // tick and freq are the correction to apply
    beyond,   // the rate needs more than the kernel can correct
    unknown,  // the correction now in force, or USER_HZ, could not be read
};

struct correction {
    correction_status status;
    long tick;  // microseconds per tick
    long freq;  // ppm with a 16-bit fraction
};

// The limits adjtimex takes: tick within 10 % of its nominal value, and freq.
inline constexpr long tick_low = 900000;   // divided by USER_HZ
inline constexpr long tick_high = 1100000; // divided by USER_HZ
inline constexpr long freq_limit = 32768000;

// The correction to apply to a clock that runs rate_ppm fast (below zero: slow) under the
// correction tick and freq now in force, with user_hz ticks a second. The nominal tick is
// T = (1000000 + user_hz / 2) / user_hz; each microsecond of tick away from it is user_hz ppm,
// and 65536 of freq is one ppm. The whole of the wanted correction is taken in ticks, rounded,
// and the rest in freq.
correction compute_correction(double rate_ppm, long tick, long freq, long user_hz);

}  // namespace kronlog
