#include "ui/accuracy.hpp"

#include <cstdint>
#include <cstring>

#include "core/drift.hpp"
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
    gotoxy(41, 21);
    const double ppm = unsigned_zero(r.acd / 86400 * 1000000);
    cprintf("%lf ppm%s", ppm, ppm > 0 ? " (fast)" : ppm < 0 ? " (slow)" : "");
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
    const int key = getch_ticking();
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
    show(r);
    if (clock_synchronised())
        notice(22, "A time service steers this clock: the figures show its corrections.");
    // The figures stand as worked, but a reference far from what the clock says, or before the
    // mark, was most likely mistyped.
    if (const char* doubt = doubt_notice(doubt_reference(m.mark, ref, reading)))
        notice(25, "%s", doubt);
    wait_key();
}

}  // namespace kronlog
