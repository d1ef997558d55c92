#include "ui/menu.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/logfile.hpp"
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
    while (!key_waiting(wait_ns))
        wait_ns = draw_clock();
}

// Marks; returns the lines the freshly painted menu shows from row 22 until the next key: what
// was marked, whether the mark it replaced is kept, and whether the log took the mark, without
// which the checks at the measurement will be unavailable. A mark that fails is told at once.
std::string mark_time() {
    const mark_outcome m = mark();
    if (m.error) {
        notice(22, "The mark was not written: %s: %s.", mark_file_name, std::strerror(m.error));
        wait_key();
        return {};
    }
    char line[screen_cols];
    const int n = std::snprintf(line, sizeof line, "Marked %u-%u-%u %02u:%02u:%02u.%02u",
                                unsigned{m.d.da_mon}, unsigned{m.d.da_day},
                                static_cast<unsigned>(m.d.da_year), unsigned{m.t.ti_hour},
                                unsigned{m.t.ti_min}, unsigned{m.t.ti_sec}, unsigned{m.t.ti_hund});
    std::string text(line, static_cast<std::size_t>(n));
    if (m.kept_previous)
        text += "; the old mark is kept as " + std::string(backup_file_name) + ".";
    else if (m.keep_error)
        text += "; old mark not kept: " + std::string(std::strerror(m.keep_error)) + ".";
    else
        text += ".";
    if (const int err = log_mark(m, read_clock_state())) {
        text += "\nThe checks will be unavailable: " + std::string(log_file_name);
        text += err == ELOOP ? " is a symbolic link." : ": " + std::string(std::strerror(err)) + ".";
    }
    return text;
}

// Choices 1 and 2. The first entry that leaves the clock unset ends the action with a line that
// says why, and for choice 2 no mark: the clock would not be as the user believes. A host that
// refuses the time would refuse the date too, so it is told before the date is asked.
std::string set_clock(bool then_mark) {
    gotoxy(20, 15);
    std::string why = setting_notice(false, set_time(), then_mark);
    if (why.empty()) {
        gotoxy(20, 16);
        why = setting_notice(true, set_date(), then_mark);
    }
    if (!why.empty()) {
        notice(22, "%s", why.c_str());
        wait_key();
        return {};
    }
    return then_mark ? mark_time() : std::string();
}

}  // namespace

void run_menu() {
    std::string status;  // a line for the next menu only
    for (;;) {
        paint_menu();
        for (int row = 22; !status.empty(); ++row) {
            const std::size_t end = status.find('\n');
            notice(row, "%s", status.substr(0, end).c_str());
            status.erase(0, end == std::string::npos ? end : end + 1);
        }
        int choice;
        do {
            live_clock();
            choice = getch();
        } while (key_pasted());
        switch (choice) {
        case '1':
            set_clock(false);
            break;
        case '2':
            status = set_clock(true);
            break;
        case '3':
            status = mark_time();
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
