// How far the clock has drifted since the mark, from a reference moment and the clock's reading
// at that moment.
#pragma once

#include <cstdint>

#include "core/markfile.hpp"

namespace kronlog {

// A moment as hour, minute, second, hundredths, month, day and year.
struct moment {
    std::int32_t th, tm, ts, ths;
    std::int32_t tmo, td, ty;
};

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

}  // namespace kronlog
