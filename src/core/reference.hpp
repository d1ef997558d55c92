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

// A point more than this many seconds from where the mark and the fit put the clock was most
// likely mistyped (a year typed short, another zone) or measured against a server far off.
inline constexpr double doubt_seconds = 3600;

enum class reference_doubt {
    none,
    far_from_expected,  // over an hour from where the mark and the fit put the clock: a year
                        // typed short, another zone
    before_mark,     // earlier than the mark
};

// What looks wrong with a reference, expected_ahead being the seconds the mark and the fit put
// the clock ahead at it; the first of the doubts above that holds. The fields of all three must
// be in range (a valid mark, a valid reference, a clock reading).
reference_doubt doubt_reference(const mark_record& mark, const moment& reference,
                                const moment& reading, double expected_ahead);

// The line that tells a doubt, under 70 characters so that it fits the bottom row from column
// 10 without reaching its last cell; nullptr for none.
const char* doubt_notice(reference_doubt doubt);

}  // namespace kronlog
