#include "ui/accuracy.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/markinstant.hpp"
#include "core/reference.hpp"
#include "core/words.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"
#include "ui/clockline.hpp"
#include "ui/dialogue.hpp"
#include "ui/entry.hpp"

namespace kronlog {

namespace {

enum class line_read { ok, cancelled, not_three };

// Asks for a line at column 20 of row after prompt and scans three numbers from it; not_three
// unless it holds three and no more.
line_read read_reference(int row, const char* prompt, std::uint64_t (&n)[3]) {
    gotoxy(20, row);
    cprintf("%s", prompt);
    char line[entry_size];
    const int count = read_entry(line);
    if (count == entry_cancelled)
        return line_read::cancelled;
    clean_entry(line, count);
    return scan_numbers(line, n) == 3 ? line_read::ok : line_read::not_three;
}

// Tells why there is nothing to measure against; false when there is a mark.
bool no_mark(const mark_read& r) {
    if (r.status == mark_status::ok)
        return false;
    const std::string why = mark_problem(r, voice::dialogue, working_directory());
    // A file to mark over is told what to choose; one that cannot be read must first be seen to.
    if (r.status == mark_status::unreadable) {
        closing_notice(18, why);
        return true;
    }
    notice(18, "%s", why.c_str());
    closing_notice(19, r.status == mark_status::missing ? "Choose 2 or 3 to mark the time first."
                                                        : "Choose 2 or 3 to mark again.");
    return true;
}

// A clock exactly right gives -0.0 (0 divided by -100.0), which would print as "-0.000000".
double unsigned_zero(double x) { return x + 0.0; }

void show(const drift& r) {
    if (!r.daily) {
        notice(18, "A day has not yet passed since the mark: no ticks per day yet.");
        gotoxy(41, 19);
        cprintf("no seconds per day yet");
        return;
    }
    gotoxy(10, 18);
    cprintf("Your real time clock is off by %lf ticks per day", unsigned_zero(r.act));
    gotoxy(41, 19);
    cprintf("%lf seconds per day", unsigned_zero(r.acd));
    gotoxy(41, 20);
    if (r.monthly)
        cprintf("%lf seconds per month", unsigned_zero(r.acm));
    else
        cprintf("no seconds per month yet: under 30 days");
}

// The typed date's fault, told with what a date must be.
std::string date_refusal(const std::uint64_t (&n)[3], line_read read) {
    if (read == line_read::ok && n[0] >= 1 && n[0] <= 12 && n[2] >= first_settable_year &&
        n[2] <= last_settable_year && n[1] >= 1) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "Reference date not understood: %llu/%llu/%llu is no day of the calendar.",
                      static_cast<unsigned long long>(n[0]), static_cast<unsigned long long>(n[1]),
                      static_cast<unsigned long long>(n[2]));
        return text;
    }
    return "Reference date not understood: month/day/year, year " +
           std::to_string(first_settable_year) + "-" + std::to_string(last_settable_year) + ".";
}

}  // namespace

void accuracy() {
    const mark_read m = read_mark();
    if (no_mark(m))
        return;

    // A reference that is no time of day or no date of the calendar would give figures that
    // look like any others. The time is checked before the date is asked, so that a user who
    // typed it wrong need not type a date for nothing.
    std::uint64_t rt[3];
    std::uint64_t rd[3];
    const line_read time_read = read_reference(13, "Current time: ", rt);
    if (time_read == line_read::cancelled)
        return;
    if (time_read != line_read::ok || !is_time_of_day(rt[0], rt[1], rt[2])) {
        closing_notice(18, "Reference time not understood: hour 0-23, minute and second 0-59, "
                           "whole seconds.");
        return;
    }
    const line_read date_read = read_reference(14, "Current date: ", rd);
    if (date_read == line_read::cancelled)
        return;
    if (date_read != line_read::ok ||
        !is_date(rd[0], rd[1], rd[2], first_settable_year, last_settable_year)) {
        closing_notice(18, date_refusal(rd, date_read));
        return;
    }

    gotoxy(20, 16);
    cprintf("Press any key when the time you entered strikes...");
    // Only a key pressed from now on is the strike: one typed ahead (an extra Enter, the LF of
    // a terminal that sends CR LF) would measure a moment long before the reference's.
    discard_keys();
    int key = getch_ticking();
    while (key_pasted()) {
        if (key == 0)
            getch();
        key = getch_ticking();
    }
    // The clock's reading when the key arrived, taken by the terminal before anything else.
    const timespec at = key_arrival();
    time t{};
    date d{};
    clock_fields(at, t, d);
    if (key == 0)
        getch();  // the rest of a function or cursor key

    const auto n32 = [](std::uint64_t x) { return static_cast<std::int32_t>(x); };
    const moment ref{n32(rt[0]), n32(rt[1]), n32(rt[2]), 0, n32(rd[0]), n32(rd[1]), n32(rd[2])};
    const moment reading = moment_of(t, d);
    const drift r = compute_drift(m.mark, ref, reading);
    // The log is read once: the mark's line, and the measurements since it for the fit. Without
    // a line of the mark the stretch is the mark's alone, marked at its local time.
    history_builder h;
    h.only = m.mark;
    const log_scan scanned =
        scan_log(log_file_name, [&](std::string_view line) { add_line(h, line); });
    if (scanned.status != log_status::ok)
        h.open.clear();
    stretch s = stretch_to_measure(h, m.mark, local_to_utc);
    const clock_state now = read_clock_state();
    const clock_checks checks = compare_states(s.at_mark, now);

    // The span is counted between UTC instants: the time that really passed, a change to or
    // from summer time between mark and reference included.
    const std::int64_t reference_utc =
        local_to_utc(ref.ty, ref.tmo, ref.td, ref.th, ref.tm, ref.ts, at.tv_sec);
    logged_measure today{};
    today.mark = m.mark;
    today.reference = ref;
    today.reading = at;
    today.ahead = static_cast<double>(static_cast<std::int64_t>(at.tv_sec) - reference_utc) +
                  static_cast<double>(at.tv_nsec) / 1e9;
    today.error = key_press_error;
    today.state = now;
    const history_point point = point_of(s, today);
    // The figures stand as worked, but a reference far from where the mark and the fit put the
    // clock, or before the mark, was most likely mistyped: it is logged so and left out.
    const reference_doubt doubt = doubt_reference(
        m.mark, ref, reading, expected_offset(s, h, point.elapsed) + point.step);
    today.doubted = doubt != reference_doubt::none;
    const measured_fit fitted = fit_measurement(s, h, today);
    const fit_result& f = fitted.fit;
    const double ahead = point.offset + point.step;
    // From the mark, whatever correction began the stretch since.
    const double since_mark = point.elapsed + s.since_mark;
    const std::int64_t elapsed_h = std::llround(since_mark * 100);
    const rate e = rate_between(0, elapsed_h, elapsed_h + std::llround(ahead * 100));
    const withholding ended = stretch_ended_by(checks);
    const correction fix = advise_correction(f.ppm, f.bound, ended, today.doubted, now.tick,
                                             now.freq, now.hz);
    show(r);
    line_at(41, 21, "%s",
            (f.known ? fitted_rate_text(f, fitted.measurements, voice::dialogue) : no_rate_text(e.known))
                .c_str());
    line_at(1, 22, "%s", offset_text(e).c_str());
    if (e.known || f.known)
        line_at(1, 23, "%s", correction_text(fix, now.hz).c_str());
    const bool unread = scanned.status == log_status::unreadable;
    line_at(1, 24, "%s",
            (unread ? unread_log_checks_text(scanned, now.synchronised) : checks_text(checks))
                .c_str());
    // The figures are on the screen whether or not the log takes them. A measurement the log
    // did not take is told in the doubt's place: the doubt still withholds row 23's correction,
    // and what it would have kept out of later fits never went in.
    const correction logged_fix = f.known ? fix : correction{correction_status::withheld, 0, 0};
    // The line's rate is row 21's: the fit's, not the two presses' in hundredths.
    rate logged_rate = e;
    logged_rate.known = f.known;
    logged_rate.ppm = f.ppm;
    logged_rate.bound = f.bound;
    if (const int err = append_log_line(
            log_file_name, format_measure_line({m.mark, ref, at, reading, r, logged_rate, ahead,
                                                since_mark, today.doubted, logged_fix, checks,
                                                now})))
        notice(25, "Not logged: %s", log_write_problem(err).c_str());
    else if (doubt == reference_doubt::far_from_expected)
        line_at(1, 25, "%s", left_out_text(at, false).c_str());
    else if (const char* text = doubt_notice(doubt))
        notice(25, "%s", text);
    wait_key();
}

}  // namespace kronlog
