#include "ui/menu.hpp"

#include <cerrno>
#include <cstring>

#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "ui/accuracy.hpp"
#include "ui/dialogue.hpp"
#include "ui/setclock.hpp"

namespace kronlog {

namespace {

void paint_menu() {
    textattr(0x1E);
    clrscr();
    hide_cursor();
    window(20, 5, 60, 20);
    cprintf("1. Set time and date\r\n");
    cprintf("2. Set time and date and mark time\r\n");
    cprintf("3. Mark time\r\n");
    cprintf("4. Accuracy\r\n");
    cprintf("5. Exit");
    window(1, 1, 80, 25);
    textattr(0x1C);
}

// Shows the running date and time until a key is waiting. Each pass waits for the key or for
// the next second, whichever comes first, so the loop does not spin.
void live_clock() {
    int wait_ms = 0;
    while (!bioskey_wait(wait_ms)) {
        time t{};
        date d{};
        long nsec = 0;
        read_clock(t, d, &nsec);
        gotoxy(50, 1);
        textattr(0x1D);
        cprintf("%u-%u-%u  ", unsigned{d.da_mon}, unsigned{d.da_day},
                static_cast<unsigned>(d.da_year));
        cprintf("%02u:%02u:%02u", unsigned{t.ti_hour}, unsigned{t.ti_min}, unsigned{t.ti_sec});
        wait_ms = ms_to_next_second(nsec);
    }
}

void mark_time() {
    const mark_outcome m = mark();
    if (const int err = m.error) {
        notice(22, "The mark was not written: %s: %s.", mark_file_name, std::strerror(err));
        wait_key();
        return;
    }
    if (const int err = log_mark(m, read_clock_state())) {
        if (err == ELOOP)
            notice(23, "The checks will be unavailable: %s is a symbolic link.", log_file_name);
        else
            notice(23, "The checks will be unavailable: %s: %s.", log_file_name,
                   std::strerror(err));
        wait_key();
    }
}

void set_clock(bool then_mark) {
    gotoxy(20, 15);
    const int time_err = set_time();
    gotoxy(20, 16);
    const int date_err = set_date();
    if (const int err = time_err ? time_err : date_err) {
        // A mark of a clock that was never set would later pass for the moment it was right.
        if (then_mark)
            notice(22, "Clock not set: %s; run as root. No mark written.", std::strerror(err));
        else
            notice(22, "Clock not set: %s; run kronlog as root.", std::strerror(err));
        wait_key();
        return;
    }
    if (then_mark)
        mark_time();
}

}  // namespace

int ms_to_next_second(long nsec) {
    return static_cast<int>((1'000'000'000L - nsec + 999'999) / 1'000'000);
}

void run_menu() {
    for (;;) {
        paint_menu();
        live_clock();
        switch (getch()) {
        case '1':
            set_clock(false);
            break;
        case '2':
            set_clock(true);
            break;
        case '3':
            mark_time();
            break;
        case '4':
            accuracy();
            break;
        case '5':
            textattr(0x07);
            clrscr();
            show_cursor();
            return;
        default:
            break;
        }
    }
}

}  // namespace kronlog
