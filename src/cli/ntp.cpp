#include "cli/ntp.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/history.hpp"
#include "cli/metrics.hpp"
#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "platform/clock.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"
#include "platform/ntp_client.hpp"
#include "ui/accuracy.hpp"
#include "ui/arguments.hpp"
#include "ui/results.hpp"

namespace kronlog {

namespace {

// What went wrong with the measurement against host, in the one line a failure gets.
int fail(std::FILE* err, const std::string& host, const std::string& what) {
    std::fprintf(err, "kronlog: %s: %s.\n", shown(host).c_str(), what.c_str());
    return 1;
}

// Why the mark file gives no mark, or "" when it does.
std::string mark_problem(const mark_read& m) {
    switch (m.status) {
    case mark_status::ok:
        return {};
    case mark_status::missing:
        return std::string("there is no mark yet (") + mark_file_name +
               "): mark the time first";
    case mark_status::unreadable:
        return std::string("cannot read ") + mark_file_name + ": " + std::strerror(m.error);
    case mark_status::damaged:
        break;
    }
    return std::string(mark_file_name) + " holds no usable mark";
}

// The measurement, or nothing after the line on err that says why.
std::optional<ntp_measurement> measure(const std::string& host, int samples, std::FILE* err) {
    ntp_plan plan;
    plan.samples = samples;
    ntp_measurement m = measure_ntp(host, plan);
    if (m.outcome.status != ntp_status::ok) {
        fail(err, host, ntp_reason(m.outcome));
        return std::nullopt;
    }
    return m;
}

// The instant seconds after at.
timespec after(const timespec& at, double seconds) {
    const double whole = std::floor(seconds);
    long long sec = static_cast<long long>(at.tv_sec) + static_cast<long long>(whole);
    long long nsec = at.tv_nsec + std::llround((seconds - whole) * 1e9);
    if (nsec >= 1'000'000'000) {
        nsec -= 1'000'000'000;
        ++sec;
    }
    return {static_cast<std::time_t>(sec), static_cast<long>(nsec)};
}

moment local_moment(const timespec& at) {
    time t{};
    date d{};
    clock_fields(at, t, d);
    return {t.ti_hour, t.ti_min, t.ti_sec, t.ti_hund, d.da_mon, d.da_day, d.da_year};
}

std::string mark_text(const mark_record& k) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d.%02d", k.tmo0, k.td0, k.ty0, k.th0,
                  k.tm0, k.ts0, k.ths0);
    return text;
}

// A number as printf's format gives it; the format takes one double and gives a short text.
std::string number_text(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// "The clock is 2.0043 s ahead of HOST, +- 0.0004 s (8 of 8 replies).": the bound rounded up,
// so that it never reads smaller than it is. The host is printed whole, however long.
std::string network_offset_text(double ahead, const ntp_measurement& m, const std::string& host) {
    const double shown_bound = std::ceil(m.best.bound * 1e4 - 1e-6) / 1e4;
    std::string text = std::fabs(ahead) < 0.00005
                           ? "The clock agrees with " + shown(host)
                           : "The clock is " + number_text("%.4f", std::fabs(ahead)) + " s " +
                                 (ahead > 0 ? "ahead of " : "behind ") + shown(host);
    text += ", +- " + number_text("%.4f", shown_bound) + " s (" + std::to_string(m.replies) +
            " of " + std::to_string(m.queries) + (m.queries == 1 ? " reply)." : " replies).");
    return text;
}

// The time from the mark to the measurement, rounded to the minute as the accuracy dialogue's
// row 22 tells it.
std::string since_text(double elapsed, const mark_record& mark) {
    const auto minutes = std::llround(std::fabs(elapsed) / 60);
    char text[128];
    std::snprintf(text, sizeof text, "%lld d %lld h %lld min %s the mark of %s.", minutes / 1440,
                  minutes / 60 % 24, minutes % 60, elapsed < 0 ? "before" : "after",
                  mark_text(mark).c_str());
    return text;
}

}  // namespace

int parse_samples(const std::string& text) {
    int n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc{} || p != end || n < 1 || n > most_samples)
        return 0;
    return n;
}

int measure_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                    const std::string& metrics) {
    const mark_read m = read_mark();
    if (const std::string why = mark_problem(m); !why.empty())
        return fail(err, host, why);
    const std::optional<ntp_measurement> got = measure(host, samples, err);
    if (!got)
        return 1;
    const ntp_sample& best = got->best;
    const clock_state now = read_clock_state();

    // The mark's stretch as the history holds it, read before this measurement is added.
    history_builder h;
    h.only = m.mark;
    // A log that fails part way would pass for a shorter one, and give a fit of the lines before
    // the failure; only a log not there yet is begun afresh.
    const log_scan scanned =
        scan_log(log_file_name, [&](std::string_view line) { add_line(h, line); });
    if (scanned.status == log_status::unreadable) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(scanned).c_str());
        return 1;
    }
    stretch s = stretch_to_measure(h, m.mark);

    network_measurement n{};
    n.mark = m.mark;
    n.host = host;
    n.server = got->address;
    n.at = best.t4;
    n.ahead = -best.offset;
    n.error = best.bound;
    n.delay = best.delay;
    n.reference = local_moment(after(best.t4, best.offset));
    n.checks = compare_states(s.at_mark, now);
    n.state = now;
    logged_measure today{};
    today.mark = m.mark;
    today.reference = n.reference;
    today.reading = n.at;
    today.ahead = n.ahead;
    today.error = n.error;
    today.network = true;
    today.state = now;
    // A server far from where the mark and the fit put the clock would ruin every later fit.
    const history_point point = point_of(s, today);
    n.elapsed = point.elapsed;
    n.doubted = !(std::fabs(point.offset - expected_offset(s, h, point.elapsed)) <= doubt_seconds);
    const std::string line = format_network_measure_line(n);
    // Fitted as read back from its line, the figures are those --history will give.
    if (!parse_measure_line(line, today))
        return fail(err, host, "the measurement's line cannot be read back");
    const measured_fit fitted = fit_measurement(s, h, today);
    const fit_result& fit = fitted.fit;
    const int logged = append_log_line(log_file_name, line);

    std::fprintf(out, "%s\n", network_offset_text(n.ahead, *got, host).c_str());
    std::fprintf(out, "%s\n", since_text(n.elapsed, m.mark).c_str());
    if (n.doubted)
        std::fprintf(out, "%s\n", left_out_text(n.at, true).c_str());
    print_rate(fit, fitted.measurements, "", out);
    // As row 23 gives it: withheld where the stretch ended since the mark or the rate is within
    // its error.
    const withholding ended = stretch_ended_by(n.checks);
    if (fit.known || ended != withholding::none)
        std::fprintf(out, "%s\n",
                     correction_text(advise_correction(fit.ppm, fit.bound, ended, false,
                                                       now.tick, now.freq, now.hz),
                                     now.hz)
                         .c_str());
    print_estimate(fit, s, n.checks, clock_now(), "", out);
    std::fprintf(out, "%s\n", checks_text(n.checks).c_str());
    if (logged) {
        std::fprintf(err, "kronlog: %s.\n", log_write_failure(logged).c_str());
        return 1;
    }
    if (metrics.empty())
        return 0;
    return write_metrics(metrics,
                         stretch_metrics(s, fit, fitted.measurements, "ntp:" + host, n.checks,
                                         clock_now()),
                         err);
}

int mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err) {
    std::optional<ntp_measurement> got;
    if (!host.empty()) {
        got = measure(host, samples, err);
        if (!got)
            return 1;
    }
    const mark_outcome m = mark();
    const mark_record k = marked(m.t, m.d);
    if (m.previous == previous_mark::unreadable) {
        std::fprintf(err, "kronlog: not marked: %s cannot be read to keep its mark (%s).\n",
                     mark_file_name, std::strerror(m.error));
        return 1;
    }
    if (m.previous == previous_mark::not_kept) {
        std::fprintf(err, "kronlog: not marked: the old mark cannot be kept as %s (%s).\n",
                     backup_file_name, std::strerror(m.error));
        return 1;
    }
    if (m.error) {
        std::fprintf(err, "kronlog: the mark was not written: %s: %s.\n", mark_file_name,
                     std::strerror(m.error));
        return 1;
    }
    std::string text = "Marked " + mark_text(k);
    if (got) {
        // "The clock is ..., +- ... s." as a clause of this line.
        std::string offset = network_offset_text(-got->best.offset, *got, host);
        offset[0] = 't';
        offset.pop_back();
        text += "; " + offset;
    }
    text += replaced_mark_text(m.previous);
    std::fprintf(out, "%s\n", text.c_str());

    const clock_state s = read_clock_state();
    const int logged =
        got ? append_log_line(log_file_name,
                              format_mark_line(k, m.at, s,
                                               {host, got->address, -got->best.offset,
                                                got->best.bound}))
            : log_mark(m, s);
    if (logged) {
        std::fprintf(err, "kronlog: %s: the checks will be unavailable%s.\n",
                     log_write_failure(logged).c_str(),
                     got ? " and the offset at the mark is lost" : "");
        return 1;
    }
    return 0;
}

}  // namespace kronlog
