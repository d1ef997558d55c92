// The words of a measurement's results, of the menu's mark line, of an NTP exchange's outcome, and
// of the history's rate and flags.
#include "core/words.hpp"

#include <netdb.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/figures.hpp"

namespace kronlog {

namespace {

// The columns of a screen row, to which the longer texts below are cut.
constexpr int row_width = 80;

unsigned long long magnitude(std::int64_t x) {
    // The subtraction is done unsigned because the lowest 64-bit value has no positive
    // counterpart: negating it as a signed number would overflow, while this gives 2^63.
    return x < 0 ? 0 - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
}

// A year of 365 and a quarter days, 31,557,600 seconds.
constexpr double seconds_per_year = 365.25 * 86400;

// Hundredths as seconds without the sign, "5.50 s"; from a hundred million seconds on, in years,
// so that no figure takes more than 15 characters.
std::string offset_amount(std::int64_t h) {
    // The caller tells the sign in words, so only the magnitude is kept: both 550 and -550 give
    // "5.50 s".
    const unsigned long long a = magnitude(h);
    char text[48];
    // The limit is in hundredths, so it stands for 100,000,000 s. Just below it the text is
    // "99999999.99 s", 13 characters; at the limit it turns to "3.17 years".
    if (a < 10'000'000'000ULL) {
        std::snprintf(text, sizeof text, "%llu.%02llu s", a / 100, a % 100);
    } else {
        const double years = static_cast<double>(a) / 100 / seconds_per_year;
        // From 9999.995 on, two decimals would round up to "10000.00" and take one more digit.
        if (years < 9999.995)
            std::snprintf(text, sizeof text, "%.2f years", years);
        else
            std::snprintf(text, sizeof text, "over 9999 years");
    }
    return text;
}

// Hundredths as a span rounded to the minute, "40 d 0 h 0 min"; a span over a year in years.
std::string span_amount(std::int64_t h) {
    const unsigned long long a = magnitude(h);
    // A minute has 6000 hundredths and half a minute rounds up: 8999 gives 1 minute, 9000 gives 2.
    const unsigned long long minutes = a / 6000 + (a % 6000 >= 3000 ? 1 : 0);
    char text[48];
    // Tested on the rounded minutes, so that what is printed stays under 365 days. As an example,
    // 1501 minutes give "1 d 1 h 1 min". At exactly 365 days the text changes to "1.00 years".
    if (minutes < 365ULL * 1440)
        std::snprintf(text, sizeof text, "%llu d %llu h %llu min", minutes / 1440,
                      minutes / 60 % 24, minutes % 60);
    else if (const double years = static_cast<double>(a) / 100 / seconds_per_year;
             years < 9999.995)
        std::snprintf(text, sizeof text, "%.2f years", years);
    else
        std::snprintf(text, sizeof text, "over 9999 years");
    return text;
}

}  // namespace

// Takes seconds of either sign and drops the sign; callers add "before", "after" or the like
// themselves.
std::string duration_text(double seconds) {
    const double h = std::fabs(seconds) * 100;
    // llround has no defined result for a value that does not fit, so anything from 9e18 up is
    // replaced by the largest integer, which span_amount tells as "over 9999 years". A value that
    // is not a number fails the comparison and goes the same way.
    return span_amount(h < 9e18 ? std::llround(h) : INT64_MAX);
}

namespace {

// Nanoseconds without their sign, with two decimals while under a minute.
std::string span_text(std::int64_t ns) {
    return span_in_one_unit(std::fabs(static_cast<double>(ns)) / 1e9, 2);
}

// What the checks found, with the amounts or, where they would not fit, without.
std::string found_text(const clock_checks& c, bool amounts) {
    // The findings come in a fixed order, joined by commas. An empty string means none was found,
    // which checks_text tests for.
    std::string found;
    const auto add = [&](bool on, const std::string& what) {
        if (on)
            found += (found.empty() ? "" : ", ") + what;
    };
    add(c.restarted, "restarted");
    // The sign is written here because span_text drops it: a step of -1,500,000,000 ns reads "set
    // -1.50 s".
    add(c.stepped, amounts ? std::string("set ") + (c.step < 0 ? "-" : "+") + span_text(c.step)
                           : std::string("set"));
    add(c.slept, amounts ? "slept " + span_text(c.sleep) : std::string("slept"));
    add(c.correction_changed, "new tick/freq");
    return found;
}

}  // namespace

// Expects a span that is not negative, since any negative one would pass the first test and stay
// in seconds. The second argument counts only under a minute; larger units have one decimal, so
// 5400 gives "1.5 h".
std::string span_in_one_unit(double seconds, int second_decimals) {
    char text[48];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.*f s", second_decimals, seconds);
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%.1f min", seconds / 60);
    else if (seconds < 86400)
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    else
        std::snprintf(text, sizeof text, "%.1f d", seconds / 86400);
    return text;
}

std::string rate_figures(double ppm, double bound) {
    // The value is replaced before its sign is looked at, so that "fast" or "slow" is chosen from
    // the same number that is printed.
    ppm = signless(ppm, 6);
    char text[160];
    std::snprintf(text, sizeof text, "%f ppm%s +- %s", ppm,
                  ppm > 0 ? " (fast)" : ppm < 0 ? " (slow)" : "", bound_text(bound, 6).c_str());
    return text;
}

std::string rate_text(const rate& e) {
    if (!e.known)
        return "no ppm: reference not after the mark";
    // Very large figures could pass the end of the row; the cut takes from the bound at the end
    // first.
    return rate_figures(e.ppm, e.bound).substr(0, row_width);
}

std::string measurements_text(int measurements) {
    return "from " + std::to_string(measurements) +
           (measurements == 1 ? " measurement" : " measurements");
}

namespace {

// The case left_out leaves the switch and shares the last line with any value not named, so the
// function returns words whatever comes in.
const char* no_rate_words(no_rate_reason why) {
    switch (why) {
    case no_rate_reason::no_measurement:
        return "No rate: no measurement since the mark.";
    case no_rate_reason::restarted:
        return "No rate: the machine restarted since the mark; mark again.";
    case no_rate_reason::slept:
        return "No rate: the machine slept since the mark; mark again.";
    case no_rate_reason::retuned:
        return "No rate: the kernel's tick or freq changed since the mark; mark again.";
    case no_rate_reason::steered:
        return "No rate: steered by a time service since the mark.";
    case no_rate_reason::not_after:
        return "No rate: no reference is after the mark.";
    case no_rate_reason::left_out:
        break;
    }
    return "No rate: the measurements since the mark are left out of the fit.";
}

}  // namespace

// Two lengths of the same reasons: whole sentences for the command line, taken from no_rate_words
// so that they stand in one place, and short forms for the other voices. An empty string means
// that nothing ended the measurement.
std::string no_rate_reason_text(withholding ended, voice v) {
    if (ended == withholding::none)
        return "";
    if (v == voice::command_line)
        return no_rate_words(no_rate_of(ended));
    switch (ended) {
    case withholding::restarted:
        return "no ppm: restarted since the mark";
    case withholding::slept:
        return "no ppm: slept since the mark";
    case withholding::steered:
        return "no ppm: a time service steers it";
    // The default is meant for a changed tick or frequency, but takes in any other value too, so a
    // new reason needs its own case above.
    default:
        return "no ppm: new tick/freq since the mark";
    }
}

// Only the command line looks at whether the fit is known and uses the reason given. For the other
// voices the figures are printed as they are, so the caller must have a known rate.
std::string fitted_rate_text(const fit_result& f, int measurements, voice v, no_rate_reason why) {
    const std::string scattered = f.widened ? " (scattered)" : "";
    if (v == voice::command_line)
        return f.known ? "Rate: " + rate_figures(f.ppm, f.bound) + scattered + ", " +
                             measurements_text(measurements)
                       : no_rate_words(why);
    // A single measurement's rate, against the mark alone, needs no count and keeps the row's
    // figure under the three above it.
    const std::string from = measurements > 1 ? ", " + measurements_text(measurements) : "";
    // The remark on scatter stands last here, so where the row is too short it is what goes first,
    // before the count and the figures.
    return (rate_figures(f.ppm, f.bound) + from + scattered).substr(0, row_width);
}

std::string daily_rate_text(double ppm) {
    char text[160];
    // One ppm is a millionth of a second in each second, so the rate is multiplied by the seconds
    // of a day or of 30 days and divided by a million: 10 ppm give 0.864 and 25.92 seconds.
    std::snprintf(text, sizeof text, "%f seconds per day, %f seconds per 30 days",
                  signless(ppm * 86400 / 1e6, 6), signless(ppm * 2592000 / 1e6, 6));
    return text;
}

std::string no_rate_text(bool after_mark) {
    // The second wording is borrowed from rate_text by handing it an empty rate, which holds as
    // long as a new rate starts out as not known.
    return after_mark ? "no ppm: this reference is left out" : rate_text(rate{});
}

// The text ends with the command that brings the measurement back into the fit, so the id in it
// has to name exactly this one.
std::string left_out_text(const timespec& id, const point_judgement& j, double offset,
                          bool network) {
    char why[96];
    // The network case is tested before the kind of doubt, since a server's time is not typed by
    // hand and the words about zones and mistyping would not suit it.
    if (network)
        std::snprintf(why, sizeof why, "Left out: %.3f s from where the fit puts the clock",
                      std::fabs(offset - j.expected));
    else if (j.kind == doubt_kind::whole_hours)
        std::snprintf(why, sizeof why, "Left out: %d h off (zone?)", j.hours);
    else
        std::snprintf(why, sizeof why, "Left out as mistyped");
    char text[192];
    // The nanoseconds are padded to nine digits because they stand as a decimal fraction:
    // 5,000,000 ns must read ".005000000", as ".5000000" would be half a second.
    std::snprintf(text, sizeof text, "%s; to fit it: kronlog --include %lld.%09ld", why,
                  static_cast<long long>(id.tv_sec), id.tv_nsec);
    return text;
}

std::string not_after_text(bool network) {
    return network ? "Left out: the server's time is not after the mark."
                   : "Left out: the reference is not after the mark.";
}

std::string before_mark_text() { return "The reference is before the mark: check what you typed."; }

std::string now_text(double offset, double bound, double ppm, double ppm_bound) {
    // Rounded to the hundredth as shown, so that a clock 0.004 s off is not "0.00 s ahead".
    const double shown = signless(std::round(offset * 100) / 100, 2);
    char text[160];
    // The comparison with zero can be exact, as the value was rounded to the hundredth before:
    // 0.004 has become 0 and 0.006 has become 0.01.
    if (shown == 0)
        std::snprintf(text, sizeof text, "Now about right +- %s s", bound_text(bound, 2).c_str());
    else
        std::snprintf(text, sizeof text, "Now about %.2f s %s +- %s s", std::fabs(shown),
                      shown > 0 ? "ahead" : "behind", bound_text(bound, 2).c_str());
    std::string line = text;
    // Without a rate there is no drift to tell, and the division by it further down must not be
    // reached.
    if (ppm == 0)
        return line + ".";
    // A rate within its bound may be none at all: how soon a second more would come is then
    // anything from its figure to never.
    if (!(std::fabs(ppm) > ppm_bound))
        return line + "; the drift is within its bound.";
    // The rate moves the offset away from zero, or back towards it.
    const bool away = shown == 0 || (shown > 0) == (ppm > 0);
    // At a rate of r ppm one second builds up in 1e6 / r seconds: 20 ppm take 50,000 s, shown as
    // "13.9 h". A clock that is 2 s behind and runs fast is on its way back to zero, so the word
    // is "less"; with the same offset and a slow clock it is "more".
    return line + "; 1 s " + (shown == 0 ? "off" : away ? "more" : "less") + " in " +
           span_in_one_unit(1e6 / std::fabs(ppm), 1) + ".";
}

std::string offset_text(const rate& e) {
    // The span loses its sign in span_amount, so the words after it carry the direction. A
    // reference at the very moment of the mark counts as after it.
    const std::string span =
        span_amount(e.elapsed) + (e.elapsed < 0 ? " before the mark." : " after the mark.");
    // Both values are whole hundredths, so zero can be tested exactly and no "0.00 s ahead of" can
    // come out.
    if (e.ahead == 0)
        return "Clock agrees with the reference, " + span;
    return "Clock " + offset_amount(e.ahead) + (e.ahead > 0 ? " ahead of" : " behind") +
           " the reference, " + span;
}

namespace {

// A number as printf's format gives it; the format takes one double and gives a short text.
std::string number_text(const char* format, double v) {
    // A text too long for the buffer is cut short, not written past its end.
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

std::string network_offset_text(double ahead, double bound, int replies, int queries,
                                const std::string& host, bool clause) {
    // As a clause the text starts small and has no full stop, so that it can stand inside another
    // sentence.
    const std::string the = clause ? "the clock " : "The clock ";
    // Half of the fourth decimal: anything smaller would print as "0.0000 s", with a direction
    // that means nothing.
    std::string text = std::fabs(ahead) < 0.00005
                           ? the + "agrees with " + shown(host)
                           : the + "is " + number_text("%.4f", std::fabs(ahead)) + " s " +
                                 (ahead > 0 ? "ahead of " : "behind ") + shown(host);
    // The plural follows the number asked, not the number that answered: "1 of 4 replies", but "1
    // of 1 reply".
    return text + ", +- " + bound_text(bound, 4) + " s (" + std::to_string(replies) +
           " of " + std::to_string(queries) + (queries == 1 ? " reply)" : " replies)") +
           (clause ? "" : ".");
}

std::string since_mark_text(double elapsed, const mark_record& mark) {
    // The elapsed time is in seconds here, not in hundredths as in offset_text; duration_text
    // drops its sign, which the next words tell.
    return duration_text(elapsed) + (elapsed < 0 ? " before" : " after") + " the mark of " +
           date_time_text(mark) + ".";
}

std::string correction_text(const correction& c, long hz) {
    // One row and the terminating null; a longer text is cut by snprintf.
    char text[row_width + 1];
    switch (c.status) {
    case correction_status::ok:
        std::snprintf(text, sizeof text, "To correct: adjtimex --tick %ld --frequency %ld", c.tick,
                      c.freq);
        return text;
    case correction_status::beyond:
        // The limits are divided by hz to give ticks on this system, so hz must not be zero. It is
        // used in this case only.
        std::snprintf(text, sizeof text, "To correct: beyond the kernel's reach (tick %ld to %ld).",
                      tick_low / hz, tick_high / hz);
        return text;
    case correction_status::unknown:
        return "To correct: the kernel's tick and frequency could not be read.";
    // A withheld correction leaves this switch for the next one, where the reason is told.
    case correction_status::withheld:
        break;
    }
    switch (c.why) {
    case withholding::restarted:
        return "No correction: the machine restarted since the mark; mark again.";
    case withholding::slept:
        return "No correction: the machine slept since the mark; mark again.";
    case withholding::correction_changed:
        return "No correction: the kernel's correction changed since the mark; mark again.";
    case withholding::steered:
        return "No correction: a time service steers the clock; stop it to measure the drift.";
    case withholding::reference_doubted:
        return "No correction: the reference looks mistyped.";
    case withholding::within_error:
    // These two have no sentence of their own and share the last one, which asks for a later
    // measurement instead of a new mark.
    case withholding::none:
        break;
    }
    return "No correction yet: the rate is within its error; measure again later.";
}

std::string checks_text(const clock_checks& c) {
    // Either sign of a time service is enough, whether it was seen steering or the clock is
    // reported synchronised.
    const bool service = c.steered || c.synchronised;
    // This comes first because without the mark's log line there is nothing to compare with, and
    // the findings below would mean nothing.
    if (!c.available)
        return std::string("Checks unavailable: no log line of this mark.") +
               (service ? " A time service steers it." : "");
    if (undisturbed(c))
        return "The clock ran undisturbed since the mark.";
    // The fullest wording that fits: the amounts go first, then the reason for the lack of a
    // restart check. A time service is named first: what it did to the clock explains the rest.
    std::string text;
    // Up to four wordings are tried, from the fullest down: the long lead with and without
    // amounts, then the short one with and without. Where the boot id is known the lead is not
    // used, and the second round repeats the first.
    for (const char* lead : {"No boot id at the mark, so no restart check", "No boot id"})
        for (const bool amounts : {true, false}) {
            const std::string found = found_text(c, amounts);
            // Other findings are added behind "also"; with none the sentence ends after the mark.
            const std::string steering =
                std::string("steered by a time service since the mark") +
                (found.empty() ? "" : "; also " + found);
            if (!c.boot_unknown && service)
                text = "Clock " + steering + ".";
            else if (!c.boot_unknown)
                text = "Since the mark: " + found + ".";
            else if (service)
                text = std::string(lead) + "; clock " + steering + ".";
            else if (found.empty())
                text = std::string(lead) + "; nothing else found since the mark.";
            else
                text = std::string(lead) + "; since the mark: " + found + ".";
            // The first wording that fits the row wins, so the order of the loops decides what is
            // given up first.
            if (text.size() <= row_width)
                return text;
        }
    // Reached when even the shortest wording is too long: the service is still named, and "and
    // more" stands for the findings dropped.
    if (service)
        return "No boot id; clock steered by a time service since the mark; and more.";
    return text.substr(0, row_width);
}

std::string unread_log_checks_text(const log_scan& r, bool synchronised) {
    // log_problem gives its clause without a full stop, which is added here.
    std::string text = "Checks unavailable: " + log_problem(r) + ".";
    // The 26 are the length of the sentence added, so it is put in whole or not at all; a change
    // of its words has to change the number as well.
    if (synchronised && text.size() + 26 <= row_width)
        text += " A time service steers it.";
    // The system's words for an error have no set length, so the row is kept by a cut.
    return text.substr(0, row_width);
}

std::string mark_age_text(const mark_read& m, std::int64_t age, const std::string& dir) {
    // Without a usable mark the line tells why instead, in the menu's form, which is the only use
    // made of the directory.
    if (m.status != mark_status::ok)
        return mark_problem(m, voice::menu, dir);
    // A negative age means that the mark lies ahead of the clock's present time, as after the
    // clock was set back; duration_text drops the sign and the last words tell it.
    return "Mark: " + date_time_text(m.mark) + ", " + duration_text(static_cast<double>(age)) +
           (age < 0 ? " from now." : " ago.");
}

std::string point_flag_words(const history_point& p, const char* sep, bool with_step) {
    std::string text;
    // Goes through the flags from the lowest bit up, which sets the order of the words: flags of 5
    // give the words for 1 and for 4. The test for zero ends the loop when the highest bit is
    // shifted out; without it a set top bit would make it run for ever.
    for (unsigned bit = 1; bit != 0 && bit <= p.flags; bit <<= 1) {
        if (!(p.flags & bit))
            continue;
        // Two flags can carry a figure: a corrected step, if asked for, with its sign and three
        // decimals, and an outlier from a server, as a multiple of its own error. A residual of
        // -0.030 with an error of 0.010 reads "off the line by 3.0 of its bounds".
        char word[96];
        if (bit == flag_step_corrected && with_step)
            std::snprintf(word, sizeof word, "%s %+.3f s", flag_words(bit, sep).c_str(), p.step);
        else if (bit == flag_outlier && p.network)
            // A server is not struck late: how far off the line it is, in its own bounds.
            std::snprintf(word, sizeof word, "off the line by %.1f of its bounds",
                          std::fabs(p.residual) / p.error);
        else
            std::snprintf(word, sizeof word, "%s", flag_words(bit, sep).c_str());
        // The separator goes in only between words, so a point with one flag has none and a point
        // without flags gives an empty string.
        if (!text.empty())
            text += sep;
        text += word;
    }
    return text;
}

std::string ntp_reason(const ntp_outcome& o) {
    // Put before the reasons that concern a reply which did arrive but was turned down.
    const std::string checks = "reply fails the checks: ";
    switch (o.status) {
    case ntp_status::ok:
        return "measured";
    case ntp_status::bad_server:
        return "not a host, host:port or [address]:port";
    case ntp_status::unknown_host:
        return "unknown host";
    case ntp_status::lookup_failed:
        // The error number has a different meaning from status to status. Here it is a code of
        // getaddrinfo, which strerror would put into the wrong words.
        return std::string("host lookup failed: ") + ::gai_strerror(o.error);
    case ntp_status::unreachable:
        // Here the same field is an errno value.
        return std::string("unreachable: ") + std::strerror(o.error);
    case ntp_status::no_reply:
        return "no reply in time";
    case ntp_status::too_short:
        return checks + "too short";
    case ntp_status::bad_version:
        return checks + "not NTP version 1 to 4";
    case ntp_status::not_server:
        return checks + "not a server's reply";
    case ntp_status::origin_mismatch:
        return checks + "origin mismatch";
    case ntp_status::kiss_rate:
        return "kiss-o'-death RATE";
    case ntp_status::kiss_deny:
        return "kiss-o'-death DENY";
    case ntp_status::kiss_rstr:
        return "kiss-o'-death RSTR";
    case ntp_status::kiss_other:
        // The kiss code is read as a C string, so its array must end in a null.
        return std::string("kiss-o'-death ") + o.kiss.data();
    case ntp_status::unsynchronised:
        return "unsynchronised server";
    case ntp_status::bad_stratum:
        return checks + "stratum out of range";
    case ntp_status::zero_time:
        return checks + "no receive time";
    case ntp_status::too_distant:
        return checks + "root distance over 3 s";
    case ntp_status::coarse_precision:
        return checks + "clock resolution over 3 s";
    case ntp_status::out_of_order:
        return checks + "sent before received";
    case ntp_status::negative_delay:
        return checks + "negative delay";
    case ntp_status::nts_ca_unreadable:
        return "NTS: the authority's file holds no certificate";
    case ntp_status::nts_ke_unreachable:
        return std::string("NTS key exchange unreachable: ") + std::strerror(o.error);
    case ntp_status::nts_ke_timeout:
        return "NTS key exchange: no answer in time";
    case ntp_status::nts_no_tls13:
        return "NTS key exchange: the server does not speak TLS 1.3";
    case ntp_status::nts_tls_failed:
        return "NTS key exchange: TLS failed: " + o.detail;
    case ntp_status::nts_cert_expired:
        return "NTS key exchange: the server's certificate has expired or is not valid yet";
    case ntp_status::nts_cert_other_name:
        return "NTS key exchange: the server's certificate is for another name";
    case ntp_status::nts_cert_unknown_ca:
        return "NTS key exchange: the server's certificate is from an unknown authority";
    case ntp_status::nts_cert_invalid:
        return "NTS key exchange: the server's certificate is invalid";
    case ntp_status::nts_not_ntske:
        return "NTS key exchange: the server does not speak NTS (no ntske/1)";
    case ntp_status::nts_ke_error:
        // The number is the one the server sent, not an errno value, so it is shown as it is.
        return "NTS key exchange: the server sent error " + std::to_string(o.error);
    case ntp_status::nts_ke_warning:
        return "NTS key exchange: the server sent warning " + std::to_string(o.error);
    case ntp_status::nts_ke_malformed:
        return "NTS key exchange: the server's answer cannot be read";
    case ntp_status::nts_no_protocol:
        return "NTS key exchange: the server does not take NTPv4";
    case ntp_status::nts_no_aead:
        return "NTS key exchange: no AEAD algorithm in common (AES-SIV-CMAC-256 asked)";
    case ntp_status::nts_no_cookies:
        return "NTS key exchange: the server gave no cookie";
    case ntp_status::nts_unauthenticated:
        return "an answer not from the server: no NTS authenticator";
    case ntp_status::nts_bad_authenticator:
        return "an answer not from the server: its NTS authenticator does not verify";
    case ntp_status::nts_foreign_uid:
        return "an answer not from the server: not to this request";
    case ntp_status::nts_nak:
        return "NTS NAK: the server takes the cookies no more";
    }
    // The switch has no default, so that a compiler can warn of a status without words; a value
    // outside the list ends here.
    return checks + "unknown";
}

}  // namespace kronlog
