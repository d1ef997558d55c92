// The seven numbers of a local moment (hour, minute, second, hundredths, month, day, year) in the
// three forms kronlog keeps them: the clock's `time` and `date`, the mark file's `mark_record`
// and the `moment` of a reference or a reading; and every conversion among them.
#pragma once

#include <compare>
#include <cstdint>

namespace kronlog {

// The clock's reading, as it is read and set: the time of day to the hundredth and the date.
struct time {
    std::uint8_t ti_min;
    std::uint8_t ti_hour;
    std::uint8_t ti_hund;
    std::uint8_t ti_sec;
};

struct date {
    std::int16_t da_year;
    std::uint8_t da_day;
    std::uint8_t da_mon;
};

// A moment as hour, minute, second, hundredths, month, day and year. Moments order field by
// field in that order, which is the order the history keys its marks by.
struct moment {
    std::int32_t th, tm, ts, ths;
    std::int32_t tmo, td, ty;
    auto operator<=>(const moment&) const = default;
};

// The mark: the same seven numbers, as the mark file holds them.
struct mark_record {
    std::int32_t th0, tm0, ts0, ths0;  // hour, minute, second, hundredths
    std::int32_t tmo0, td0, ty0;       // month, day, year
    auto operator<=>(const mark_record&) const = default;
};

// The years a mark or a reference date may carry.
inline constexpr std::int32_t first_year = 1;
inline constexpr std::int32_t last_year = 9999;

// Whether a mark file may hold m: hour 0-23, minute and second 0-59, hundredths 0-99, month
// 1-12, day 1-31 (unchecked against the month) and a year from first_year to last_year.
bool valid(const mark_record& m);

moment moment_of(const mark_record& m);
moment moment_of(const time& t, const date& d);
mark_record mark_of(const moment& m);
mark_record mark_of(const time& t, const date& d);

}  // namespace kronlog
