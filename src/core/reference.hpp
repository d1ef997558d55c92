// Checks of typed moments: whether three typed numbers are a time of day or a date at all, and
// whether a reference that is both still looks mistyped beside the mark and the clock.
#pragma once

#include <cstdint>

#include "core/drift.hpp"
#include "core/markfile.hpp"

namespace kronlog {

// Hour 0-23, minute and second 0-59.
bool is_time_of_day(std::uint64_t hour, std::uint64_t minute, std::uint64_t second);

// Month 1-12, a day that month has, and a year from first to last.
bool is_date(std::uint64_t month, std::uint64_t day, std::uint64_t year, std::int32_t first,
             std::int32_t last);

enum class reference_doubt {
    none,
    far_from_clock,  // over an hour from the clock's reading: a year typed short, another zone
    before_mark,     // earlier than the mark
};

// What looks wrong with a reference; the first of the doubts above that holds. The fields of all
// three must be in range (a valid mark, a valid reference, a clock reading).
reference_doubt doubt_reference(const mark_record& mark, const moment& reference,
                                const moment& reading);

// The line that tells a doubt, under 70 characters so that it fits the bottom row from column
// 10 without reaching its last cell; nullptr for none.
const char* doubt_notice(reference_doubt doubt);

}  // namespace kronlog
