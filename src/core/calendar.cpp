#include "core/calendar.hpp"

namespace kronlog {

namespace {
constexpr std::int32_t month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

bool leap_year(std::int32_t yr) { return yr % 4 == 0 && (yr % 100 != 0 || yr % 400 == 0); }

std::int32_t monthdays(std::int32_t m, std::int32_t yr) {
    std::int32_t total = 0;
    for (std::int32_t i = 0; i + 1 < m && i < 12; ++i)
        total += month_length[i];
    if (leap_year(yr) && m > 2)
        ++total;
    return total;
}

std::int32_t day_number(std::int32_t y, std::int32_t m, std::int32_t d) {
    // Worked in 64 bits so that no argument overflows; within the documented range the result
    // fits 32 bits.
    const std::int64_t p = std::int64_t{y} - 1;
    return static_cast<std::int32_t>(365 * p + p / 4 - p / 100 + p / 400 + monthdays(m, y) + d);
}

std::int32_t days_in_month(std::int32_t m, std::int32_t yr) {
    return m == 12 ? 31 : monthdays(m + 1, yr) - monthdays(m, yr);
}

}  // namespace kronlog
