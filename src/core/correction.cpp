#include "core/correction.hpp"

#include <cmath>

namespace kronlog {

namespace {

// Rounds half away from zero, as std::round does, but inline: kronlog needs nothing else of the
// maths library, and not loading it shortens the start. Beyond 2^52 every double is whole.
double nearest(double x) {
    if (!(std::fabs(x) < 0x1p52))
        return x;
    const double whole = static_cast<double>(static_cast<long long>(x));
    const double rest = x - whole;
    return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

}  // namespace

correction compute_correction(double rate_ppm, long tick, long freq, long user_hz) {
    if (tick <= 0 || user_hz <= 0 || !std::isfinite(rate_ppm))
        return {correction_status::unknown, 0, 0};
    const long t = (1000000 + user_hz / 2) / user_hz;
    const double hz = static_cast<double>(user_hz);
    const double in_force = hz * static_cast<double>(tick - t) + static_cast<double>(freq) / 65536;
    const double pace = 1 + rate_ppm / 1e6;
    // A clock that stood still or ran backwards has no correction.
    if (!(pace > 0))
        return {correction_status::beyond, 0, 0};
    const double wanted = ((1 + in_force / 1e6) / pace - 1) * 1e6;
    // Both are checked as doubles first: a wild rate must not reach a conversion to long.
    const double new_tick = static_cast<double>(t) + nearest(wanted / hz);
    if (new_tick < static_cast<double>(tick_low / user_hz) ||
        new_tick > static_cast<double>(tick_high / user_hz))
        return {correction_status::beyond, 0, 0};
    const double new_freq = nearest((wanted - hz * (new_tick - static_cast<double>(t))) * 65536);
    if (std::fabs(new_freq) > static_cast<double>(freq_limit))
        return {correction_status::beyond, 0, 0};
    return {correction_status::ok, static_cast<long>(new_tick), static_cast<long>(new_freq)};
}

withholding stretch_ended_by(const clock_checks& c) {
    if (c.restarted)
        return withholding::restarted;
    if (c.slept)
        return withholding::slept;
    if (c.correction_changed)
        return withholding::correction_changed;
    return withholding::none;
}

correction advise_correction(double rate_ppm, double bound, withholding ended,
                             bool reference_doubted, long tick, long freq, long user_hz) {
    const auto withheld = [](withholding why) {
        return correction{correction_status::withheld, 0, 0, why};
    };
    if (ended != withholding::none)
        return withheld(ended);
    if (reference_doubted)
        return withheld(withholding::reference_doubted);
    if (std::fabs(rate_ppm) < 2 * bound)
        return withheld(withholding::within_error);
    return compute_correction(rate_ppm, tick, freq, user_hz);
}

}  // namespace kronlog
