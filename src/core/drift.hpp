// How far the clock has drifted since the mark, from a reference moment and the clock's reading
// at that moment.
#pragma once

#include <cstdint>

#include "core/markfile.hpp"
#include "core/moments.hpp"

namespace kronlog {

// The timer's input clock, in ticks per second.
inline constexpr double tick_rate = 1193180.0;

struct drift {
    bool daily;    // a whole day lies between mark and reference: act and acd are figures
    bool monthly;  // a whole 30-day month does: acm is a figure
    double act;    // ticks per day the clock is off
    double acd;    // seconds per day; above zero when the clock gains
    double acm;    // seconds per 30-day month
};

// The mark's hundredths are ignored, the reference's and the reading's count. Dates must have
// months 1 to 12, days 1 to 31 and years first_year to last_year; every other field may be any
// 32-bit value, since the sums are worked in 64 bits.
drift compute_drift(const mark_record& mark, const moment& reference, const moment& reading);

// The same figures for an offset s (the reference minus the clock, in hundredths) found otherwise:
// the divisors are the whole days and 30-day months from the mark's local time to the
// reference's, as compute_drift counts them.
drift drift_over_days(const mark_record& mark, const moment& reference, std::int64_t s);

// The error of one key press, at the mark or at the strike, in seconds.
inline constexpr double key_press_error = 0.1;

// How fast the clock ran: what it gained over the exact time from the mark to the reference.
struct rate {
    std::int64_t ahead;    // the reading minus the reference, in hundredths
    std::int64_t elapsed;  // from the mark, its hundredths counted, to the reference, in hundredths
    bool known;            // the reference is after the mark: ppm and bound are figures
    double ppm;            // ahead over elapsed in parts per million; above zero when fast
    double bound;          // the error of ppm from the two key presses, in ppm
};

// The rate from three instants in hundredths of a second on one scale: the mark's, the
// reference's and the reading's. Counted from UTC instants, the span is the time that really
// passed, whatever the zone's offsets did meanwhile.
rate rate_between(std::int64_t mark_at, std::int64_t reference_at, std::int64_t reading_at);

}  // namespace kronlog
