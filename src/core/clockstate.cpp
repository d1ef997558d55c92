#include "core/clockstate.hpp"

#include <sys/timex.h>

namespace kronlog {

namespace {

// a - b, held at the ends of the range: the state at the mark comes from a file anyone may edit.
std::int64_t difference(std::int64_t a, std::int64_t b) {
    std::int64_t d = 0;
    if (__builtin_sub_overflow(a, b, &d))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return d;
}

}  // namespace

bool valid_boot_id(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            return false;
    return true;
}

bool time_service_synchronised(int adjtimex_result, int status) {
    return adjtimex_result != -1 && adjtimex_result != TIME_ERROR && !(status & STA_UNSYNC);
}

time_service time_service_steering(const clock_state& s) {
    if (s.status & STA_PLL)
        return time_service::pll;
    if (s.status & STA_FLL)
        return time_service::fll;
    if (s.synchronised)
        return time_service::synchronised;
    return time_service::none;
}

bool steered(const clock_state& s) { return time_service_steering(s) != time_service::none; }

clock_checks compare_states(const std::optional<clock_state>& at_mark, const clock_state& now) {
    clock_checks c{};
    c.synchronised = now.synchronised;
    c.steered = steered(now) || (at_mark && steered(*at_mark));
    if (!at_mark)
        return c;
    const clock_state& then = *at_mark;
    c.available = true;
    // Without both boot ids nothing tells a restart apart. The other clocks' old readings mean
    // nothing after one, but the line says it could not be told, and a step or a sleep found
    // is still worth knowing.
    c.boot_unknown = then.boot.empty() || now.boot.empty();
    // Neither reading of tick can be 0 unless adjtimex failed, which leaves the correction unknown.
    c.correction_changed =
        then.tick != 0 && now.tick != 0 && (then.tick != now.tick || then.freq != now.freq);
    if (!c.boot_unknown && then.boot != now.boot) {
        c.restarted = true;
        return c;
    }
    c.step = difference(now.rt_boot, then.rt_boot);
    c.stepped = c.step > step_threshold_ns || c.step < -step_threshold_ns;
    c.sleep = difference(now.boot_mono, then.boot_mono);
    c.slept = c.sleep > sleep_threshold_ns;
    return c;
}

bool undisturbed(const clock_checks& c) {
    return c.available && !c.restarted && !c.boot_unknown && !c.stepped && !c.slept &&
           !c.correction_changed && !c.synchronised && !c.steered;
}

}  // namespace kronlog
