/*
 * Turns a mark, a reference and a clock reading into drift figures. Calendar fields become seconds
 * from the mark's midnight, the offset comes from their difference, and it is divided by whole
 * days and months. A separate path takes ready instants and gives a rate with its error bound.
 */
#include "core/drift.hpp"

#include <cmath>

#include "core/calendar.hpp"

namespace kronlog {

drift compute_drift(const mark_record& mark, const moment& reference, const moment& reading) {
    const auto& [th0, tm0, ts0, ths0, tmo0, td0, ty0] = mark;
    const auto& [th, tm, ts, ths, tmo, td, ty] = reference;
    const auto& [th1, tm1, ts1, ths1, tmo1, td1, ty1] = reading;
    (void)th0, (void)tm0, (void)ts0, (void)ths0;

    const std::int64_t a2 = day_number(ty, tmo, td);
    const std::int64_t a1 = day_number(ty1, tmo1, td1);
    const std::int64_t a0 = day_number(ty0, tmo0, td0);
    // Both moments count from midnight of the mark's day, so a reading at 23:59:59 and a reference
    // at 00:00:01 differ by 2 s.
    const std::int64_t b1 = (a1 - a0) * 86400 + th1 * 3600LL + tm1 * 60LL + ts1;
    const std::int64_t b2 = (a2 - a0) * 86400 + th * 3600LL + tm * 60LL + ts;
    const std::int64_t s = (b2 - b1) * 100 + ths - ths1;
    return drift_over_days(mark, reference, s);
}

drift drift_over_days(const mark_record& mark, const moment& reference, std::int64_t s) {
    const auto& [th0, tm0, ts0, ths0, tmo0, td0, ty0] = mark;
    const auto& [th, tm, ts, ths, tmo, td, ty] = reference;
    (void)ths0, (void)ths;

    const std::int64_t a2 = day_number(ty, tmo, td);
    const std::int64_t a0 = day_number(ty0, tmo0, td0);
    const std::int64_t b0 = th0 * 3600LL + tm0 * 60LL + ts0;
    const std::int64_t b2 = (a2 - a0) * 86400 + th * 3600LL + tm * 60LL + ts;

    drift r{};
    // Part days are dropped: 47 hours count as one day.
    const std::int64_t days = (b2 - b0) / 86400;
    const std::int64_t months = (b2 - b0) / 2592000;
    r.daily = days != 0;
    r.monthly = months != 0;
    if (r.daily) {
        // Dividing by -100 gives seconds and flips the sign: 3 s ahead over 2 days is s = -300, so
        // acd is 1.5.
        r.acd = static_cast<double>(s) / static_cast<double>(days) / -100.0;
        r.act = r.acd * tick_rate;
    }
    if (r.monthly)
        r.acm = static_cast<double>(s) / static_cast<double>(months) / -100.0;
    return r;
}

rate rate_between(std::int64_t mark_at, std::int64_t reference_at, std::int64_t reading_at) {
    rate r{};
    r.ahead = reading_at - reference_at;
    r.elapsed = reference_at - mark_at;
    r.known = r.elapsed > 0;
    if (r.known) {
        const double seconds = static_cast<double>(r.elapsed) / 100;
        r.ppm = static_cast<double>(r.ahead) / static_cast<double>(r.elapsed) * 1e6;
        // Two independent 0.1 s errors make 0.141 s together, about 1.64 ppm over a day.
        r.bound = 1e6 * std::sqrt(2.0) * key_press_error / seconds;
    }
    return r;
}

}  // namespace kronlog
