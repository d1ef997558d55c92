#include "ui/menu.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/markinstant.hpp"
#include "core/words.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"
#include "platform/replace_file.hpp"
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

// The mark a measurement would be made against, read when the menu is painted.
struct menu_mark {
    mark_read read;
    std::int64_t at;  // its instant, in hundredths since the epoch
    std::string dir;  // where it was looked for
};

menu_mark look_for_mark() {
    menu_mark m{read_mark(), 0, working_directory()};
    if (m.read.status == mark_status::ok)
        m.at = mark_instant(m.read.mark, find_logged_mark(m.read.mark), local_to_utc);
    return m;
}

// Row erased in the menu's colours, and the attribute in force kept.
void erase_on_menu(int row) {
    const unsigned char attr = console_screen().attr;
    textattr(0x1E);
    erase_row(row);
    textattr(attr);
}

// Row 24 from column 20, in the menu's colours: the mark and its age at the instant now. The
// attribute in force is kept.
void draw_mark_line(const menu_mark& m, const timespec& now) {
    const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) * 100 +
                              now.tv_nsec / 10'000'000 - m.at) / 100;
    const unsigned char attr = console_screen().attr;
    erase_on_menu(24);
    textattr(0x1E);
    line_at(20, 24, "%s", mark_age_text(m.read, age, m.dir).c_str());
    textattr(attr);
}

// The mark the live clock shows the age of, while it runs.
const menu_mark* live_mark = nullptr;

// The menu's running lines for the instant the drawing is for.
void draw_live_lines(bool ahead) {
    const timespec at = clock_instant(ahead);
    draw_mark_line(*live_mark, at);
    draw_clock_at(at);
}

// Shows the running date and time, and the mark's age, until a key is waiting. Each pass waits
// for the key or for the next second, whichever comes first, so the loop does not spin; the
// lines of the next second are drawn and shown as it begins.
void live_clock(const menu_mark& m) {
    // A key waiting when the menu is painted is taken without the clock drawn.
    if (key_waiting(0))
        return;
    live_mark = &m;
    draw_live_lines(false);
    while (!key_waiting(until_next_second(), draw_live_lines)) {
    }
    live_mark = nullptr;
}

// The rows under the menu that a dialogue writes on: the status lines and the mark line.
void clear_under_menu() {
    for (int row = 22; row <= 24; ++row)
        erase_on_menu(row);
}

// Rows 22 and 23 when an old mark that could not be kept stopped the mark: what could not be
// done, then why and what would let the next mark through.
void tell_not_marked(const mark_outcome& m) {
    const char* why = std::strerror(m.error);
    if (m.previous == previous_mark::unreadable) {
        notice(22, "Not marked: %s", mark_not_kept(m.previous, false).c_str());
        closing_notice(23, "(" + std::string(why) + "); move it away first.");
        return;
    }
    const int e = m.error;
    const char* fix = e == ENOSPC || e == EDQUOT                 ? "free some space first"
                      : e == EACCES || e == EPERM || e == EROFS ? "mark where you may write"
                      : e == EISDIR || e == ENOTDIR || e == ENOTEMPTY || e == EEXIST ||
                              e == ELOOP || e == EINVAL
                          ? "move it away first"
                          : "nothing was changed";
    notice(22, "Not marked: %s", mark_not_kept(m.previous, false).c_str());
    closing_notice(23, "(" + std::string(why) + "); " + fix + ".");
}

// Marks; returns the lines the freshly painted menu shows from row 22 until the next key: what
// was marked, whether the mark it replaced is kept, and whether the log took the mark, without
// which the checks at the measurement will be unavailable. A mark that fails is told at once,
// and so is an old mark that could not be kept, which leaves the files as they were.
std::string mark_time() {
    const mark_outcome m = mark();
    if (m.previous == previous_mark::unreadable || m.previous == previous_mark::not_kept) {
        tell_not_marked(m);
        return {};
    }
    if (m.error) {
        closing_notice(22, mark_not_written(m.error, voice::dialogue));
        return {};
    }
    std::string text = marked_text(mark_of(m.t, m.d)) + replaced_mark_clause(m.previous) + ".";
    if (m.logged)
        text += "\nThe checks will be unavailable: " + log_write_problem(m.logged);
    return text;
}

// Choices 1 and 2. The first entry that leaves the clock unset ends the action with a line that
// says why, and for choice 2 no mark: the clock would not be as the user believes. A host that
// refuses the time would refuse the date too, so it is told before the date is asked. Escape in
// either entry ends the action at once, with nothing more set and no mark.
std::string set_clock(bool then_mark) {
    const bool root = ::geteuid() == 0;
    gotoxy(20, 15);
    entry_result r = set_time();
    std::string why = setting_notice(false, r, then_mark, root);
    if (r.status == entry_status::cancelled)
        return {};
    if (why.empty()) {
        gotoxy(20, 16);
        r = set_date();
        if (r.status == entry_status::cancelled)
            return {};
        why = setting_notice(true, r, then_mark, root);
    }
    if (!why.empty()) {
        closing_notice(22, why);
        return {};
    }
    return then_mark ? mark_time() : std::string();
}

}  // namespace

void run_menu() {
    // A mark killed in the middle by an earlier run may have left its temporary file.
    remove_stale_temporaries();
    std::string status;  // a line for the next menu only
    for (;;) {
        paint_menu();
        for (int row = 22; !status.empty(); ++row) {
            const std::size_t end = status.find('\n');
            erase_on_menu(row);
            line_at(10, row, "%s", status.substr(0, end).c_str());
            status.erase(0, end == std::string::npos ? end : end + 1);
        }
        const menu_mark mark_now = look_for_mark();
        draw_mark_line(mark_now, clock_now());
        // A paste is no choice: its keys go by unanswered.
        int choice;
        do {
            live_clock(mark_now);
            choice = getch();
        } while (key_pasted());
        // What the menu showed under it goes with the key, before a dialogue writes there.
        clear_under_menu();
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
        // The menu acts only on keys pressed once it is shown again: a key typed on into a
        // dialogue that has ended must not choose.
        discard_keys();
    }
}

}  // namespace kronlog
