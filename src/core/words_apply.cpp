// The words of setting the kernel's correction: what was set, why nothing was, and how the
// history tells a correction and what is left of the drift after it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/apply.hpp"
#include "core/figures.hpp"
#include "core/logfile.hpp"
#include "core/words.hpp"

namespace kronlog {

namespace {

// The decimals a figure is told with beside its bound: three or, where the bound is finer, as
// many as reach the bound's first digit, six at most.
// A rate as the correction's words give it so: "1.157 ppm +- 0.002 fast", "0.00004 ppm +-
// 0.00012".
int decimals_for(double bound) {
    // The last decimal must reach the bound's first digit: a bound of 0.002 is not below 0.001 and
    // stays at three, one of 0.0004 is below 0.001 but not below 0.0001 and gets four.
    int decimals = 3;
    // The test for a bound above zero keeps a bound of exactly zero at three decimals; without it
    // zero would run on to six.
    while (decimals < 6 && bound > 0 && bound < std::pow(10.0, -decimals))
        ++decimals;
    return decimals;
}

// The sign of the rate is told by the word alone, so the figure goes out as a magnitude. Both
// figures take the decimals the bound calls for, so that neither looks finer than the other.
std::string rate_to_thousandths(double ppm, double bound) {
    const int decimals = decimals_for(bound);
    char text[160];
    // Half a unit of the last decimal is the limit under which the figure would print as zero.
    // With three decimals, 0.0004 becomes 0.0 here, so that the text below leaves out "fast" or
    // "slow" beside "0.000".
    const double shown_ppm =
        std::fabs(ppm) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : std::fabs(ppm);
    std::snprintf(text, sizeof text, "%.*f ppm +- %s%s", decimals, shown_ppm,
                  bound_text(bound, decimals).c_str(),
                  shown_ppm == 0 ? "" : ppm > 0 ? " fast" : " slow");
    return text;
}

// An empty lead leaves the text beginning with a space, which corrected_text relies on after its
// colon.
std::string tick_and_freq(const char* lead, long tick, long freq) {
    char text[96];
    std::snprintf(text, sizeof text, "%s tick %ld and frequency %ld", lead, tick, freq);
    return text;
}

// The values that stood before the setting, in the order tick, frequency, as in the words they
// follow.
std::string was(const apply_plan& p) {
    char text[64];
    std::snprintf(text, sizeof text, "(was %ld, %ld)", p.was_tick, p.was_freq);
    return text;
}

}  // namespace

// The rate told is the drift that was measured, not the correction that answers it, so a clock
// that ran fast comes with a lowered tick or frequency. A dry run changes the verb and adds a last
// sentence, so that neither end of the text can be taken for a setting done.
std::string applied_text(const apply_plan& p, double ppm, double bound, bool dry_run) {
    return tick_and_freq(dry_run ? "Would set" : "Set", p.tick, p.freq) + " " + was(p) +
           ": the clock ran " + rate_to_thousandths(ppm, bound) + "." +
           (dry_run ? " Nothing was set." : "");
}

// Only the nominal kind is singled out; any other is told as setting again what an earlier line
// held, and only then is the moment used.
std::string setting_text(const apply_plan& p, correction_kind kind, const moment& when,
                         bool dry_run) {
    const std::string head = tick_and_freq(dry_run ? "Would set" : "Set", p.tick, p.freq);
    const std::string tail = dry_run ? " Nothing was set." : "";
    if (kind == correction_kind::nominal)
        return head + ", the kernel's defaults " + was(p) + "." + tail;
    return head + " again " + was(p) + ", as set " + date_time_text(when) + "." + tail;
}

// This case has its own sentence because apply_refusal_text gives an empty string for it.
std::string in_force_text(const apply_plan& p) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Tick %ld and frequency %ld are in force already: nothing was set.", p.tick,
                  p.freq);
    return text;
}

// The reasons are clauses without a capital or a full stop, so that they can follow a prefix such
// as that of not_applied_text. An empty string means there is nothing to refuse.
std::string apply_refusal_text(const apply_plan& p) {
    char text[200];
    switch (p.refusal) {
    case apply_refusal::none:
    case apply_refusal::in_force:
        return "";
    case apply_refusal::no_rate:
        return "no correction is advised: too few measurements for a rate; measure again later";
    case apply_refusal::within_error:
        return "no correction is advised: the rate is within its error; measure again later";
    case apply_refusal::doubted:
        return "no correction is advised: measurement " + point_id_text(p.doubted) +
               " looks mistyped; --exclude or --include it first";
    case apply_refusal::ended:
        // Restart and sleep have their own words; every other value here is told as a changed
        // correction, so a new way for a measurement to end needs its own case.
        switch (p.ended) {
        case withholding::restarted:
            return "no correction is advised: the machine restarted since the mark; mark again";
        case withholding::slept:
            return "no correction is advised: the machine slept since the mark; mark again";
        default:
            return "no correction is advised: the kernel's correction changed since the mark; "
                   "mark again";
        }
    case apply_refusal::time_service: {
        // Each loop is named when it is the one found on; what remains is told as a clock reported
        // synchronised.
        const char* how = p.service == time_service::pll   ? "its phase-locked loop is on"
                          : p.service == time_service::fll ? "its frequency-locked loop is on"
                                                           : "it reports the clock synchronised";
        std::snprintf(text, sizeof text,
                      "a time service steers the clock (%s); stop it first (systemctl stop "
                      "systemd-timesyncd chrony ntp)",
                      how);
        return text;
    }
    case apply_refusal::too_far:
        // The total is shown without its sign, since the limit holds both ways, and the limit is
        // printed from the constant so that the words follow it if it changes.
        std::snprintf(text, sizeof text,
                      "the correction would be %.1f ppm in all, over %.0f ppm: a clock that far "
                      "off has a fault to look for",
                      std::fabs(p.total_ppm), most_correction_ppm);
        return text;
    case apply_refusal::beyond:
        return "the correction is beyond what the kernel takes (a tick more than 10 % from "
               "nominal): a clock that far off has a fault to look for";
    case apply_refusal::unknown:
        return "the kernel's tick and frequency could not be read";
    }
    return "";
}

// EPERM is told by what the caller lacks, as the system's own words for it would not say which
// right is needed.
std::string apply_failure_text(int err) {
    return err == EPERM ? "needs root or CAP_SYS_TIME" : std::strerror(err);
}

std::string not_applied_text(const std::string& why) { return "not applied: " + why; }

std::string no_mark_line_text() {
    return std::string(log_file_name) + " has no line of the mark in " + mark_file_name +
           "; mark again";
}

std::string no_saved_correction_text() {
    return std::string(log_file_name) + " holds no correction to set again";
}

// Tells a setting whose log line could not be written. A back_error of zero means the former tick
// and frequency are in force again, so the text may say "not applied"; any other value means the
// new ones stay, and both reasons are given.
std::string unlogged_setting_text(const apply_plan& p, int log_error, int back_error) {
    const std::string why = log_write_failure(log_error);
    if (back_error)
        return why + "; the correction stays set, unlogged: " + apply_failure_text(back_error);
    char text[96];
    std::snprintf(text, sizeof text, "; tick and frequency are back at %ld, %ld", p.was_tick,
                  p.was_freq);
    return "not applied: " + why + text;
}

// Built up clause by clause from a logged line: the setting and the former values stand in any
// case, the rate only if the line is rated and the clock's offset only if it is placed.
std::string corrected_text(const logged_correction& c) {
    std::string text = "Corrected " + date_time_text(c.clock) + ":" +
                       tick_and_freq("", c.state.tick, c.state.freq);
    char was_text[64];
    std::snprintf(was_text, sizeof was_text, " (was %ld, %ld)", c.was_tick, c.was_freq);
    text += was_text;
    if (c.rated)
        text += ", for " + rate_to_thousandths(c.ppm, c.bound);
    if (c.placed) {
        char where[128];
        // The offset follows the same rule as the rates: a bound of 0.010 s gives three decimals,
        // so an offset of -0.25 reads "0.250 s behind".
        const int decimals = decimals_for(c.offset_bound);
        std::snprintf(where, sizeof where, "; the clock %.*f s %s +- %s s then", decimals,
                      std::fabs(c.offset), c.offset < 0 ? "behind" : "ahead",
                      bound_text(c.offset_bound, decimals).c_str());
        text += where;
    }
    return text + ".";
}

// The fit's figures are used without a look at whether it is known, so the caller must have a rate
// before asking for this.
std::string left_text(const fit_result& f) {
    return "After the correction, what is left: " + rate_to_thousandths(f.ppm, f.bound) + ".";
}

std::string apply_hint_text() { return "Apply with: kronlog --apply"; }

}  // namespace kronlog
