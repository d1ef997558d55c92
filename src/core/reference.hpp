// Checks of typed moments: whether three typed numbers are a time of day or a date at all. Whether
// a reference that is both still looks mistyped is the history's to judge, beside the others.
#pragma once

#include <cstdint>

namespace kronlog {

// Hour 0-23, minute and second 0-59.
bool is_time_of_day(std::uint64_t hour, std::uint64_t minute, std::uint64_t second);

// Month 1-12, a day that month has, and a year from first to last.
bool is_date(std::uint64_t month, std::uint64_t day, std::uint64_t year, std::int32_t first,
             std::int32_t last);

}  // namespace kronlog
