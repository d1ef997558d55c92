/*
 * Turns a fitted rate, or a given tick and freq, into a plan that says what to set or why not;
 * nothing is set here. plan_apply first refuses on the clock's state and the stretch, takes tick
 * and freq from advise_correction, then hands them to plan_setting for the limits. The checks run
 * in order and the first to fail is the refusal reported.
 */
#include "core/apply.hpp"

#include <cmath>

namespace kronlog {

// With hz 100, tick 10001 and freq -3276800 this gives 100 - 50 = 50 ppm.
double correction_ppm(long tick, long freq, long hz) {
    return static_cast<double>(hz) * static_cast<double>(tick - nominal_tick(hz)) +
           static_cast<double>(freq) / 65536;
}

// Adding hz / 2 rounds to nearest: hz 1024 gives 977, where plain division gives 976. An hz of 0
// or less gives 0 rather than a division by zero.
long nominal_tick(long hz) { return hz > 0 ? (1000000 + hz / 2) / hz : 0; }

const history_point* doubted_lately(const stretch& s, const timespec& now) {
    const history_point* found = nullptr;
    for (const history_point& p : s.points) {
        if (p.is_mark || !(p.flags & flag_doubted) || (p.flags & flag_excluded))
            continue;
        const double ago = static_cast<double>(now.tv_sec) - static_cast<double>(p.id.tv_sec) +
                           static_cast<double>(now.tv_nsec - p.id.tv_nsec) / 1e9;
        // Later matches overwrite earlier ones, so the last in the order of s.points wins. A point
        // dated after now has a negative age and counts too. The pointer is into s.points and
        // lasts no longer than they do.
        if (ago <= doubt_holds_seconds)
            found = &p;
    }
    return found;
}

apply_plan plan_setting(long tick, long freq, const clock_state& now) {
    apply_plan p{};
    p.tick = tick;
    p.freq = freq;
    p.was_tick = now.tick;
    p.was_freq = now.freq;
    // Must precede the limits below, which divide by hz.
    if (now.tick <= 0 || now.hz <= 0) {
        p.refusal = apply_refusal::unknown;
        return p;
    }
    if ((p.service = time_service_steering(now)) != time_service::none) {
        p.refusal = apply_refusal::time_service;
        return p;
    }
    p.total_ppm = correction_ppm(tick, freq, now.hz);
    if (tick < tick_low / now.hz || tick > tick_high / now.hz || freq > freq_limit ||
        freq < -freq_limit)
        p.refusal = apply_refusal::beyond;
    else if (std::fabs(p.total_ppm) > most_correction_ppm)
        p.refusal = apply_refusal::too_far;
    return p;
}

apply_plan plan_apply(const fit_result& f, withholding ended, const history_point* doubted,
                      const clock_state& now) {
    apply_plan p{};
    p.was_tick = now.tick;
    p.was_freq = now.freq;
    const auto refuse = [&](apply_refusal why) {
        p.refusal = why;
        return p;
    };
    if (now.tick <= 0 || now.hz <= 0)
        return refuse(apply_refusal::unknown);
    // A time service is told first: with it stopped, the rest may hold no more.
    if ((p.service = time_service_steering(now)) != time_service::none)
        return refuse(apply_refusal::time_service);
    if (ended != withholding::none) {
        p.ended = ended;
        return refuse(apply_refusal::ended);
    }
    if (!f.known)
        return refuse(apply_refusal::no_rate);
    if (doubted) {
        p.doubted = doubted->id;
        return refuse(apply_refusal::doubted);
    }
    const correction c = advise_correction(f.ppm, f.bound, withholding::none, false, now.tick,
                                           now.freq, now.hz);
    if (c.status == correction_status::withheld)
        return refuse(apply_refusal::within_error);
    if (c.status == correction_status::unknown)
        return refuse(apply_refusal::unknown);
    // With no correction in force and a rate of 600 ppm, this is 1 / 1.0006 - 1, or about -599.64
    // ppm.
    if (c.status == correction_status::beyond) {
        // How far it is: the exact correction, as compute_correction works it.
        p.total_ppm = ((1 + correction_ppm(now.tick, now.freq, now.hz) / 1e6) /
                           (1 + f.ppm / 1e6) -
                       1) *
                      1e6;
        return refuse(apply_refusal::beyond);
    }
    apply_plan set = plan_setting(c.tick, c.freq, now);
    // Only a plan that passed the limits becomes in_force; a correction already set but too large
    // is still refused as too_far.
    if (set.refusal == apply_refusal::none && c.tick == now.tick && c.freq == now.freq)
        set.refusal = apply_refusal::in_force;
    return set;
}

}  // namespace kronlog
