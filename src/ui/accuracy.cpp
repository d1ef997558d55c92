#include "ui/accuracy.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/figures.hpp"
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

// A clock exactly right gives -0.0 (0 divided by -100.0), and one a hair behind -0.0000001:
// either would print as "-0.000000".
double unsigned_zero(double x) { return signless(x, 6); }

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
    (void)keys_held_by_stop();
    timespec at{};
    for (bool told = false;;) {
        int key = getch_ticking();
        while (key_pasted()) {
            if (key == 0)
                getch();
            key = getch_ticking();
        }
        // The clock's reading when the key arrived, taken by the terminal before anything else.
        at = key_arrival();
        if (key == 0)
            getch();  // the rest of a function or cursor key
        if (!keys_held_by_stop()) {
            if (told)
                erase_row(18);
            break;
        }
        // A key pressed while kronlog was stopped arrives only once it goes on, as late as the
        // stop was long: it is no strike, and the prompt asks again.
        notice(18, "%s", stopped_at_strike_text().c_str());
        told = true;
        discard_keys();
    }
    time t{};
    date d{};
    clock_fields(at, t, d);

    const auto n32 = [](std::uint64_t x) { return static_cast<std::int32_t>(x); };
    const moment ref{n32(rt[0]), n32(rt[1]), n32(rt[2]), 0, n32(rd[0]), n32(rd[1]), n32(rd[2])};
    const moment reading = moment_of(t, d);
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
    // The figures stand as worked, but a reference farther from where the mark and the other
    // points put the clock than their bounds allow, or before the mark, was most likely
    // mistyped (or struck long before its moment): it is logged so and left out.
    const point_judgement doubt = judge_point(s, h, point);
    today.doubted = doubt.kind != doubt_kind::none;
    fit_measurement(s, h, today);
    // The one answer the history gives of the stretch with this strike in it.
    const stretch_answer answer = answer_stretch(s, now, true, today.doubted, at);
    // Rows 18 to 20 divide the offset row 22 is worked from: between UTC instants, the reading
    // to the nanosecond rounded to the hundredth, with what the mark found the clock off by and
    // any setting of the clock since taken off, as rows 21 to 23 take them. They count from the
    // mark itself, whatever correction began the stretch since.
    const double mark_offset = (s.earlier.empty() ? s : s.earlier.front()).points.front().offset;
    const drift r =
        drift_over_days(m.mark, ref, -std::llround((point.offset - mark_offset) * 100));
    const fit_result& f = answer.fit;
    const double ahead = point.offset + point.step;
    // From the mark, whatever correction began the stretch since.
    const double since_mark = point.elapsed + s.since_mark;
    const std::int64_t elapsed_h = std::llround(since_mark * 100);
    const rate e = rate_between(0, elapsed_h, elapsed_h + std::llround(ahead * 100));
    const correction fix = answer.fix;
    show(r);
    std::string rate_row;
    if (f.known)
        rate_row = fitted_rate_text(f, answer.measurements, voice::dialogue);
    else if (answer.ended != withholding::none)
        rate_row = no_rate_reason_text(answer.ended, voice::dialogue);
    else
        rate_row = no_rate_text(e.known);
    line_at(41, 21, "%s", rate_row.c_str());
    line_at(1, 22, "%s", offset_text(e).c_str());
    if (e.known || f.known)
        line_at(1, 23, "%s", correction_text(fix, answer.hz).c_str());
    clock_checks told = checks;
    told.steered = told.steered || answer.steered;
    const bool unread = scanned.status == log_status::unreadable;
    line_at(1, 24, "%s",
            (unread ? unread_log_checks_text(scanned, steered(now)) : checks_text(told))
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
    else if (doubt.kind == doubt_kind::before_mark)
        notice(25, "%s", before_mark_text().c_str());
    else if (today.doubted)
        line_at(1, 25, "%s", left_out_text(at, doubt, point.offset, false).c_str());
    wait_key();
}

}  // namespace kronlog
