#include "cli/ntp.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/history.hpp"
#include "cli/metrics.hpp"
#include "core/apply.hpp"
#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/markinstant.hpp"
#include "core/words.hpp"
#include "platform/clock.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"
#include "platform/ntp_client.hpp"

namespace kronlog {

namespace {

// What went wrong with the measurement against host, in the one line a failure gets.
int fail(std::FILE* err, const std::string& host, const std::string& what) {
    std::fprintf(err, "kronlog: %s: %s.\n", shown(host).c_str(), what.c_str());
    return 1;
}

// The server and port as measure_ntp takes them, an IPv6 address in brackets.
std::string server_text(const std::string& host, const std::string& port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

// The measurement authenticated by NTS: the kept session, else a new key exchange, and a new
// one once more should the server answer that it takes the cookies no more.
ntp_measurement measure_nts(const std::string& host, ntp_plan plan, const nts_options& nts,
                            std::FILE* err) {
    ntp_measurement m;
    const std::optional<ntp_server> server = parse_server(host);
    if (!server) {
        m.outcome.status = ntp_status::bad_server;
        return m;
    }
    nts_session s = load_nts_session(nts_file_name, server->host, nts.port);
    for (int exchanges = 0;;) {
        if (s.cookies.empty()) {
            nts_ke_result ke = nts_key_exchange({server->host, nts.port, nts.ca_file}, server->port);
            ++exchanges;
            if (ke.outcome.status != ntp_status::ok) {
                m.outcome = ke.outcome;
                return m;
            }
            s = std::move(ke.session);
        }
        plan.nts = &s;
        m = measure_ntp(server_text(s.ntp_host, s.ntp_port), plan);
        if (m.outcome.status != ntp_status::nts_nak || exchanges > 0)
            break;
        s.cookies.clear();
    }
    if (m.outcome.status == ntp_status::nts_nak)
        s.cookies.clear();
    // The cookies spent are gone whatever the measurement gave; those left serve the next run.
    if (const int e = save_nts_session(nts_file_name, s))
        std::fprintf(err, "kronlog: %s: %s; the next run exchanges keys again.\n", nts_file_name,
                     std::strerror(e));
    return m;
}

// The measurement, or nothing after the line on err that says why.
std::optional<ntp_measurement> measure(const std::string& host, int samples,
                                       const nts_options& nts, std::FILE* err) {
    ntp_plan plan;
    plan.samples = samples;
    ntp_measurement m = nts.on ? measure_nts(host, plan, nts, err) : measure_ntp(host, plan);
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
    return moment_of(t, d);
}

}  // namespace

int measure_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                    const std::string& metrics, const nts_options& nts, bool quiet) {
    const mark_read m = read_mark();
    if (const std::string why = mark_problem(m, voice::command_line); !why.empty())
        return fail(err, host, why);
    const std::optional<ntp_measurement> got = measure(host, samples, nts, err);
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
    stretch s = stretch_to_measure(h, m.mark, local_to_utc);

    network_measurement n{};
    n.mark = m.mark;
    n.host = host;
    n.server = got->address;
    n.at = best.t4;
    n.ahead = -best.offset;
    n.error = best.bound;
    n.delay = best.delay;
    n.authenticated = nts.on;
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
    // A server farther from where the mark and the other points put the clock than their
    // bounds allow would ruin every later fit.
    const history_point point = point_of(s, today);
    // Logged and told from the mark, whatever correction began the stretch since.
    n.elapsed = point.elapsed + s.since_mark;
    const point_judgement judged = judge_point(s, h, point);
    n.doubted = judged.kind == doubt_kind::off_the_fit || judged.kind == doubt_kind::whole_hours;
    const std::string line = format_network_measure_line(n);
    // Fitted as read back from its line, the figures are those --history will give.
    if (!parse_measure_line(line, today))
        return fail(err, host, "the measurement's line cannot be read back");
    const measured_fit fitted = fit_measurement(s, h, today);
    // The one answer the history gives of the stretch with this measurement in it.
    const stretch_answer a = answer_stretch(s, now, true, false, clock_now());
    const int logged = append_log_line(log_file_name, line);

    std::fprintf(out, "%s\n",
                 network_offset_text(n.ahead, best.bound, got->replies, got->queries, host, false)
                     .c_str());
    std::fprintf(out, "%s\n", since_mark_text(n.elapsed, m.mark).c_str());
    // What left the measurement out of the fit, if anything did.
    std::string left_out;
    if (n.doubted)
        left_out = left_out_text(n.at, judged, point.offset, true);
    else if (fitted.point.flags & flag_not_after)
        left_out = not_after_text(true);
    if (!left_out.empty())
        std::fprintf(out, "%s\n", left_out.c_str());
    // Without a rate, why: the stretch's end, or this measurement left out.
    print_rate(a.fit, a.measurements,
               a.ended != withholding::none ? no_rate_of(a.ended)
               : fitted.point.elapsed > 0   ? no_rate_reason::left_out
                                            : no_rate_reason::not_after,
               "", out);
    if (s.corrected && a.fit.known)
        std::fprintf(out, "%s\n", left_text(a.fit).c_str());
    // As row 23 gives it: withheld where the stretch ended since the mark or the rate is within
    // its error.
    if (a.fit.known || a.ended != withholding::none)
        std::fprintf(out, "%s\n", correction_text(a.fix, a.hz).c_str());
    // Where --apply would set it, from this very fit.
    if (a.fix.status == correction_status::ok &&
        plan_apply(a.fit, a.ended, doubted_lately(s, clock_now()), now).refusal ==
            apply_refusal::none)
        std::fprintf(out, "%s\n", apply_hint_text().c_str());
    if (a.estimate.known)
        std::fprintf(out, "%s\n",
                     now_text(a.estimate.offset, a.estimate.bound, a.estimate.ppm,
                              a.estimate.ppm_bound).c_str());
    clock_checks checks = n.checks;
    checks.steered = checks.steered || a.steered;
    std::fprintf(out, "%s\n", checks_text(checks).c_str());
    if (logged) {
        std::fprintf(err, "kronlog: %s.\n", log_write_failure(logged).c_str());
        return 1;
    }
    if (!metrics.empty() &&
        write_metrics(metrics, stretch_metrics(s, a, "ntp:" + host), err) != 0)
        return 1;
    // Unattended, a measurement the fit leaves out is a failure someone must see: the mark or
    // the server is wrong.
    if (quiet && !left_out.empty()) {
        std::fprintf(err, "kronlog: %s: %s\n", shown(host).c_str(), left_out.c_str());
        return 1;
    }
    return 0;
}

int mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                 const nts_options& nts, const std::string& metrics, const char* why) {
    std::optional<ntp_measurement> got;
    if (!host.empty()) {
        got = measure(host, samples, nts, err);
        if (!got)
            return 1;
    }
    std::optional<network_offset> offset;
    if (got)
        offset = network_offset{host,   got->address, -got->best.offset, got->best.bound,
                                nts.on, why ? why : ""};
    const mark_outcome m = mark(offset ? &*offset : nullptr);
    const mark_record k = mark_of(m.t, m.d);
    if (const std::string why_not = mark_not_kept(m.previous, false); !why_not.empty()) {
        std::fprintf(err, "kronlog: not marked: %s (%s).\n", why_not.c_str(),
                     std::strerror(m.error));
        return 1;
    }
    if (m.error) {
        std::fprintf(err, "kronlog: %s.\n", mark_not_written(m.error, voice::command_line).c_str());
        return 1;
    }
    std::string text = marked_text(k);
    if (got)
        text += "; " + network_offset_text(-got->best.offset, got->best.bound, got->replies,
                                           got->queries, host, true);
    text += replaced_mark_clause(m.previous) + ".";
    std::fprintf(out, "%s\n", text.c_str());

    const int logged = m.logged;
    if (logged) {
        std::fprintf(err, "kronlog: %s: the checks will be unavailable%s.\n",
                     log_write_failure(logged).c_str(),
                     got ? " and the offset at the mark is lost" : "");
        return 1;
    }
    if (metrics.empty() || !got)
        return 0;
    // The figures of the mark alone, as the log now holds it: its offset and its time, and no
    // rate.
    history_builder h;
    h.only = k;
    const log_scan scanned =
        scan_log(log_file_name, [&](std::string_view line) { add_line(h, line); });
    stretch* alone = held_stretch(h);
    if (scanned.status != log_status::ok || !alone)
        return fail(err, host, "the mark's line cannot be read back");
    finish_stretch(*alone, h);
    return write_metrics(metrics,
                         stretch_metrics(*alone,
                                         answer_stretch(*alone, read_clock_state(), true, false,
                                                        m.at),
                                         "ntp:" + host),
                         err);
}

int auto_mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                      const std::string& metrics, const nts_options& nts, bool quiet) {
    const mark_read m = read_mark();
    renewal why = renewal::no_mark;
    if (m.status == mark_status::ok) {
        history_builder h;
        h.only = m.mark;
        const log_scan scanned =
            scan_log(log_file_name, [&](std::string_view line) { add_line(h, line); });
        // A log that cannot be read is told by the measurement, as without --auto-mark.
        if (scanned.status == log_status::unreadable)
            return measure_command(host, samples, out, err, metrics, nts, quiet);
        stretch s = stretch_to_measure(h, m.mark, local_to_utc);
        finish_stretch(s, h);
        why = mark_renewal(s, compare_states(s.at_mark, read_clock_state()));
    } else if (m.status == mark_status::unreadable) {
        // A mark file that cannot be read may still hold a good mark: it is not marked over.
        return measure_command(host, samples, out, err, metrics, nts, quiet);
    }
    if (why == renewal::none)
        return measure_command(host, samples, out, err, metrics, nts, quiet);
    return mark_command(host, samples, out, err, nts, metrics, renewal_word(why));
}

}  // namespace kronlog
