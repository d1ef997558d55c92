/*
 * Judges typed moments in two stages: range checks on the separate numbers, then a comparison of
 * the whole reference with the clock reading and the mark. The comparison turns each moment into
 * seconds on one day count, so differences hold across month and year ends.
 */
#include "core/reference.hpp"

#include <cmath>

#include "core/calendar.hpp"

namespace kronlog {

namespace {

// Seconds from a fixed origin, in 64 bits: every date in range fits.
std::int64_t seconds_of(const moment& m) {
    return std::int64_t{day_number(m.ty, m.tmo, m.td)} * 86400 + m.th * 3600LL + m.tm * 60LL +
           m.ts;
}

}  // namespace

bool is_time_of_day(std::uint64_t hour, std::uint64_t minute, std::uint64_t second) {
    return hour <= 23 && minute <= 59 && second <= 59;
}

bool is_date(std::uint64_t month, std::uint64_t day, std::uint64_t year, std::int32_t first,
             std::int32_t last) {
    // The month and year are bounded first, so the narrowing casts below lose nothing.
    if (month < 1 || month > 12 || year < static_cast<std::uint64_t>(first) ||
        year > static_cast<std::uint64_t>(last) || day < 1)
        return false;
    return day <= static_cast<std::uint64_t>(days_in_month(static_cast<std::int32_t>(month),
                                                           static_cast<std::int32_t>(year)));
}

reference_doubt doubt_reference(const mark_record& mark, const moment& reference,
                                const moment& reading, double expected_ahead) {
    const std::int64_t ref = seconds_of(reference);
    const std::int64_t clock = seconds_of(reading);
    // In hundredths, as the drift is worked: the reading's hundredths count, the mark's do not.
    const std::int64_t apart = (ref - clock) * 100 + reference.ths - reading.ths;
    // A clock 5 s ahead gives apart = -500, and -5 + 5 = 0: no doubt. The negated <= also makes a
    // NaN expectation count as far.
    if (!(std::fabs(static_cast<double>(apart) / 100 + expected_ahead) <= doubt_seconds))
        return reference_doubt::far_from_expected;
    // Whole seconds only: a reference within the mark's own second is not before it.
    if (ref < seconds_of(moment_of(mark)))
        return reference_doubt::before_mark;
    return reference_doubt::none;
}

const char* doubt_notice(reference_doubt doubt) {
    switch (doubt) {
    case reference_doubt::none:
        break;
    case reference_doubt::far_from_expected:
        return "The reference is over an hour from the clock: check what you typed.";
    case reference_doubt::before_mark:
        return "The reference is before the mark: check what you typed.";
    }
    return nullptr;
}

}  // namespace kronlog
