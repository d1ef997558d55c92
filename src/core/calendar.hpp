// Day counts of the Gregorian calendar.
#pragma once

#include <cstdint>

namespace kronlog {

bool leap_year(std::int32_t yr);

// The number of days in year yr before the first day of month m. A month of 1 or less counts no
// months; a month above 12 counts the whole year (the count stops at December), so no month
// number ever reads past the table of month lengths.
std::int32_t monthdays(std::int32_t m, std::int32_t yr);

// A linear count of days: two dates' numbers differ by the days between them. The day of the
// month is added unchecked, so 30 February is 2 March in a common year. The leap years before y
// are counted with divisions that truncate, which is exact from year 1 on: the result is right
// for years 1 to 5,000,000 and days within +-100,000,000. Outside that it is wrong, but never
// undefined.
std::int32_t day_number(std::int32_t y, std::int32_t m, std::int32_t d);

// The length of month m (1 to 12) of year yr.
std::int32_t days_in_month(std::int32_t m, std::int32_t yr);

}  // namespace kronlog
