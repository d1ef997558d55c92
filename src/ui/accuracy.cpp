#include "ui/accuracy.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/reference.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "ui/clockline.hpp"
#include "ui/dialogue.hpp"
#include "ui/entry.hpp"

namespace kronlog {

namespace {

// Asks for a line at column 20 of row after prompt and scans three numbers from it; false
// unless it holds three.
bool read_reference(int row, const char* prompt, std::uint64_t (&n)[3]) {
    gotoxy(20, row);
    cprintf("%s", prompt);
    char line[entry_size];
    const int count = read_entry(line);
    clean_entry(line, count);
    return scan_numbers(line, n) == 3;
}

bool no_mark(const mark_read& r) {
    switch (r.status) {
    case mark_status::ok:
        return false;
    case mark_status::missing:
        notice(18, "There is no mark yet: choose 2 or 3 to mark the time first.");
        break;
    case mark_status::unreadable:
        notice(18, "Cannot read %s: %s.", mark_file_name, std::strerror(r.error));
        break;
    case mark_status::damaged:
        notice(18, "%s holds no usable mark: choose 2 or 3 to mark again.", mark_file_name);
        break;
    }
    wait_key();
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

// Row 21: the rate over the exact time since the mark, and its error from the key presses.
void show_rate(const rate& e) {
    if (!e.known) {
        line_at(41, 21, "no ppm: reference not after the mark");
        return;
    }
    const double ppm = unsigned_zero(e.ppm);
    line_at(41, 21, "%lf ppm%s +- %lf", ppm, ppm > 0 ? " (fast)" : ppm < 0 ? " (slow)" : "",
            e.bound);
}

// Hundredths as seconds, "5.50", without the sign.
std::string seconds_text(std::int64_t h) {
    const unsigned long long a = h < 0 ? 0 - static_cast<unsigned long long>(h)
                                       : static_cast<unsigned long long>(h);
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%02llu", a / 100, a % 100);
    return text;
}

// Row 22: how far the clock is off now, and how long after the mark.
void show_offset(const rate& e) {
    const unsigned long long a = e.elapsed < 0 ? 0 - static_cast<unsigned long long>(e.elapsed)
                                               : static_cast<unsigned long long>(e.elapsed);
    const unsigned long long minutes = a / 6000;
    char span[64];
    std::snprintf(span, sizeof span, "%llu d %llu h %llu min %s the mark", minutes / 1440,
                  minutes / 60 % 24, minutes % 60, e.elapsed < 0 ? "before" : "after");
    if (e.ahead == 0)
        line_at(1, 22, "The clock agrees with the reference, %s.", span);
    else
        line_at(1, 22, "The clock is %s s %s the reference, %s.", seconds_text(e.ahead).c_str(),
                e.ahead > 0 ? "ahead of" : "behind", span);
}

// Row 23: the command that cancels the rate.
void show_correction(const correction& c, long hz) {
    switch (c.status) {
    case correction_status::ok:
        line_at(1, 23, "To correct: adjtimex --tick %ld --frequency %ld", c.tick, c.freq);
        break;
    case correction_status::beyond:
        line_at(1, 23, "To correct: beyond the kernel's reach (tick %ld to %ld).", tick_low / hz,
                tick_high / hz);
        break;
    case correction_status::unknown:
        line_at(1, 23, "To correct: the kernel's tick and frequency could not be read.");
        break;
    }
}

// A span of time in one unit, as short as it can be told: "3.20 s", "12.5 min", "2.5 h", "40.0 d".
std::string span_text(std::int64_t ns) {
    const double s = std::fabs(static_cast<double>(ns)) / 1e9;
    char text[32];
    if (s < 60)
        std::snprintf(text, sizeof text, "%.2f s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%.1f min", s / 60);
    else if (s < 86400)
        std::snprintf(text, sizeof text, "%.1f h", s / 3600);
    else
        std::snprintf(text, sizeof text, "%.1f d", s / 86400);
    return text;
}

// Row 24: whether anything but the clock's own rate went into the figures.
void show_checks(const clock_checks& c) {
    if (!c.available) {
        line_at(1, 24, "Checks unavailable: no log line of this mark.%s",
                c.synchronised ? " A time service steers it." : "");
        return;
    }
    if (undisturbed(c)) {
        line_at(1, 24, "The clock ran undisturbed since the mark.");
        return;
    }
    std::string found;
    const auto add = [&](bool on, const std::string& what) {
        if (on)
            found += (found.empty() ? "" : ", ") + what;
    };
    add(c.restarted, "restarted");
    add(c.stepped, std::string("set ") + (c.step < 0 ? "-" : "+") + span_text(c.step));
    add(c.slept, "slept " + span_text(c.sleep));
    add(c.correction_changed, "new tick/freq");
    add(c.synchronised, "time service");
    line_at(1, 24, "Since the mark: %s.", found.c_str());
}

}  // namespace

void accuracy() {
    const mark_read m = read_mark();
    if (no_mark(m))
        return;

    // A reference that is no time of day or no date of the calendar would give figures that
    // look like any others.
    std::uint64_t rt[3];
    std::uint64_t rd[3];
    const bool time_ok =
        read_reference(13, "Current time: ", rt) && is_time_of_day(rt[0], rt[1], rt[2]);
    const bool date_ok = read_reference(14, "Current date: ", rd) &&
                         is_date(rd[0], rd[1], rd[2], first_year, last_year);
    if (!time_ok || !date_ok) {
        if (!time_ok && !date_ok)
            notice(18, "Neither the time nor the date was understood: nothing to measure.");
        else if (!time_ok)
            notice(18, "The time was not understood: type hour, minute and second.");
        else
            notice(18, "The date was not understood: type month, day and year in full.");
        wait_key();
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
    const moment reading{t.ti_hour, t.ti_min, t.ti_sec, t.ti_hund, d.da_mon, d.da_day, d.da_year};
    const drift r = compute_drift(m.mark, ref, reading);
    const rate e = compute_rate(m.mark, ref, reading);
    const clock_state now = read_clock_state();
    const clock_checks checks = compare_states(logged_mark_state(m.mark), now);
    const correction fix = compute_correction(e.ppm, now.tick, now.freq, now.hz);
    show(r);
    show_rate(e);
    show_offset(e);
    if (e.known)
        show_correction(fix, now.hz);
    show_checks(checks);
    // The figures are on the screen whether or not the log takes them.
    append_log_line(log_file_name,
                    format_measure_line({m.mark, ref, at, reading, r, e, fix, checks, now}));
    // The figures stand as worked, but a reference far from what the clock says, or before the
    // mark, was most likely mistyped.
    if (const char* doubt = doubt_notice(doubt_reference(m.mark, ref, reading)))
        notice(25, "%s", doubt);
    wait_key();
}

}  // namespace kronlog
