/*
 * Checks a mark's numbers against their ranges and carries them between the three forms. The
 * conversions check nothing, so a converted mark still has to pass valid.
 */
#include "core/moments.hpp"

namespace kronlog {

bool valid(const mark_record& m) {
    // Both ends are in range: second 59 passes and a leap second's 60 does not.
    const auto in = [](std::int32_t x, std::int32_t lo, std::int32_t hi) {
        return x >= lo && x <= hi;
    };
    return in(m.th0, 0, 23) && in(m.tm0, 0, 59) && in(m.ts0, 0, 59) && in(m.ths0, 0, 99) &&
           in(m.tmo0, 1, 12) && in(m.td0, 1, 31) && in(m.ty0, first_year, last_year);
}

moment moment_of(const mark_record& m) {
    return {m.th0, m.tm0, m.ts0, m.ths0, m.tmo0, m.td0, m.ty0};
}

moment moment_of(const time& t, const date& d) {
    return {t.ti_hour, t.ti_min, t.ti_sec, t.ti_hund, d.da_mon, d.da_day, d.da_year};
}

mark_record mark_of(const moment& m) { return {m.th, m.tm, m.ts, m.ths, m.tmo, m.td, m.ty}; }

mark_record mark_of(const time& t, const date& d) { return mark_of(moment_of(t, d)); }

}  // namespace kronlog
