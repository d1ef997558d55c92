/*
 * Range checks on typed numbers, kept in 64 bits until they are known to fit the calendar's
 * narrower type.
 */
#include "core/reference.hpp"

#include "core/calendar.hpp"

namespace kronlog {

bool is_time_of_day(std::uint64_t hour, std::uint64_t minute, std::uint64_t second) {
    return hour <= 23 && minute <= 59 && second <= 59;
}

bool is_date(std::uint64_t month, std::uint64_t day, std::uint64_t year, std::int32_t first,
             std::int32_t last) {
    // first and last must not be negative: cast to unsigned, they would turn huge.
    if (month < 1 || month > 12 || year < static_cast<std::uint64_t>(first) ||
        year > static_cast<std::uint64_t>(last) || day < 1)
        return false;
    return day <= static_cast<std::uint64_t>(days_in_month(static_cast<std::int32_t>(month),
                                                           static_cast<std::int32_t>(year)));
}

}  // namespace kronlog
