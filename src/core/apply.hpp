// Setting the kernel's correction: whether the one a stretch's fit advises, or a given tick and
// freq, may be set now, and why not.
#pragma once

#include <ctime>

#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"

namespace kronlog {

// Why no correction is set.
enum class apply_refusal {
    none,
    no_rate,       // no fit gives a rate: too few measurements
    within_error,  // the rate is less than twice its bound from zero
    doubted,       // a measurement of the last day is left out as doubted
    ended,         // a restart, a sleep or a new tick or freq ended the stretch
    time_service,  // a time service steers the clock: a correction would fight it
    too_far,       // the correction would be over most_correction_ppm in all
    beyond,        // or beyond what the kernel takes
    unknown,       // the correction now in force, or USER_HZ, could not be read
    in_force,      // the correction is the one in force already: nothing to set
};

// A clock that needs more than this much correction has a fault a correction would hide.
inline constexpr double most_correction_ppm = 500;

// A measurement left out as doubted within this many seconds holds back a correction.
inline constexpr double doubt_holds_seconds = 86400;

struct apply_plan {
    apply_refusal refusal;
    withholding ended;     // what ended the stretch, for ended
    time_service service;  // what steers the clock, for time_service
    timespec doubted;      // the doubted measurement's id, for doubted
    double total_ppm;      // the correction's whole size from the kernel's defaults
    long tick;             // what to set
    long freq;
    long was_tick;  // what is in force now
    long was_freq;
};

// The whole correction tick and freq make from the kernel's defaults with hz ticks a second, in
// ppm: hz ppm for each microsecond of tick away from nominal, and freq / 65536.
double correction_ppm(long tick, long freq, long hz);

// The kernel's defaults: the nominal tick (1000000 / hz, rounded) and freq 0.
long nominal_tick(long hz);

// The measurement of s left out as doubted (and not included since, nor excluded) most lately
// within doubt_holds_seconds before now; nullptr if there is none.
const history_point* doubted_lately(const stretch& s, const timespec& now);

// Whether tick and freq may be set now: no time service steers the clock, and the correction is
// within what the kernel takes and within most_correction_ppm in all.
apply_plan plan_setting(long tick, long freq, const clock_state& now);

// The correction to set for the fit f of a stretch under the state now, ended being what ended
// the stretch since its start and doubted a measurement left out lately (or nullptr): refused as
// plan_setting refuses, where the fit advises none, and where it is in force already.
apply_plan plan_apply(const fit_result& f, withholding ended, const history_point* doubted,
                      const clock_state& now);

}  // namespace kronlog
