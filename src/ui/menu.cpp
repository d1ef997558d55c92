#include "ui/menu.hpp"

#include <cstring>

#include "core/markfile.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "ui/accuracy.hpp"
#include "ui/clockline.hpp"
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
    long long wait_ns = 0;
    while (!bioskey_wait(wait_ns))
        wait_ns = draw_clock();
}

void mark_time() {
    if (const int err = mark().error) {
        notice(22, "The mark was not written: %s: %s.", mark_file_name, std::strerror(err));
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
