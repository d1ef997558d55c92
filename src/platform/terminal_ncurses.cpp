// The real terminal, through ncursesw: shows the screen model, reads keys, and keeps the
// terminal sane through suspends, resizes and hangups; the signals themselves are watched in
// signals.cpp.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/attrs.hpp"
#include "platform/cp437.hpp"
#include "platform/input.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "platform/terminal_check.hpp"
#include "platform/terminal_session.hpp"

namespace kronlog {

namespace {

struct terminal_state {
    bool open = false;
    SCREEN* scr = nullptr;
    int colours = 0;
    bool small = false;         // the terminal is below 80 x 25 just now
    bool stale = true;          // the terminal no longer shows `shown`
    screen shown{};             // what the terminal shows, or is about to: see unsent
    bool unsent = false;        // ncurses holds cells of `shown` not yet sent to the terminal
    short pair[16][8] = {};     // the colour pair made for each foreground and background
    short next_pair = 1;
    wchar_t glyph[256] = {};
    termios modes{};            // the terminal's modes as kronlog found them
    key_input input{};          // bytes of keys read and not yet decoded
    int early = -1;             // a timerfd that expires shortly before a timed wait ends
};

// How long a lone Escape waits for the rest of a sequence that may follow it.
constexpr int escape_delay_ms = 25;

// A sleeping process wakes some tens of microseconds after its timer, most of it the idle
// processor's own wake-up. A timed wait therefore sleeps until this long before its end and
// watches the rest out awake on the clock, so the live clock's new second goes out on time; the
// watch costs about a tenth of a millisecond a second.
constexpr long long wake_lead_ns = 150'000;

terminal_state term;

// Asks for pastes in brackets, and for no mouse reports in any of their modes.
constexpr char start_sequence[] =
    "\033[?2004h\033[?9l\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l";
constexpr char paste_off[] = "\033[?2004l";

short pair_for(const style& st) {
    if (st.fg < 0)
        return 0;
    short& p = term.pair[st.fg][st.bg];
    if (p == 0 && term.next_pair < COLOR_PAIRS && init_pair(term.next_pair, st.fg, st.bg) == OK)
        p = term.next_pair++;
    return p;
}

void draw_cell(int row, int col, cell c) {
    const style st = style_for(c.attr, term.colours);
    attr_t a = A_NORMAL;
    if (st.bold)
        a |= A_BOLD;
    if (st.reverse)
        a |= A_REVERSE;
    if (st.blink)
        a |= A_BLINK;
    const wchar_t text[2] = {term.glyph[c.ch], L'\0'};
    cchar_t cc;
    setcchar(&cc, text, a, pair_for(st), nullptr);
    // Writing the bottom-right cell reports ERR although the cell is drawn.
    mvwadd_wch(stdscr, row, col, &cc);
}

// Writes text from the top left, broken at spaces to fit the terminal's width.
void draw_wrapped(const char* text) {
    const int width = COLS > 0 ? COLS : 1;
    int row = 0;
    while (*text && row < LINES) {
        int n = static_cast<int>(std::strlen(text));
        if (n > width) {
            n = width;
            while (n > 0 && text[n] != ' ')
                --n;
            if (n == 0)
                n = width;
        }
        mvaddnstr(row++, 0, text, n);
        text += n;
        while (*text == ' ')
            ++text;
    }
}

// Clears the terminal to blanks of style st, or of the terminal's own colours where a blank of
// st would not look like a blank drawn in it (reverse video). Returns whether it cleared to st.
// A full repaint is mostly the blanks of the cleared screen: the clear draws them all at once.
bool clear_to(const style& st) {
    const bool plain = !st.reverse;
    const wchar_t space[2] = {L' ', L'\0'};
    cchar_t blank;
    setcchar(&blank, space, A_NORMAL, plain ? pair_for(st) : 0, nullptr);
    wbkgrndset(stdscr, &blank);
    erase();
    return plain;
}

// Shows the screen on the terminal; unless send, only has ncurses ready to, for a later render
// that sends it (a frame drawn ahead of its moment, which then costs only the sending).
void render(screen& s, bool send = true) {
    if (term.small) {
        if (term.stale) {
            // In the terminal's own colours, or white on black where pair 0 is the terminal's.
            clear_to(term.colours ? style{COLOR_WHITE, COLOR_BLACK, false, false, false}
                                  : style{-1, -1, false, false, false});
            draw_wrapped("kronlog needs a terminal of at least 80x25: please make it larger.");
            refresh();
            term.stale = false;
        }
        return;
    }
    const bool full = term.stale;
    // Most waits find the screen as it was shown (a flood of keys that change nothing): one
    // comparison of the whole, rather than one of every cell, tells so.
    if (!full && s.bells == 0 && s.cursor_visible == term.shown.cursor_visible &&
        (!s.cursor_visible || (s.x == term.shown.x && s.y == term.shown.y)) &&
        std::memcmp(s.cells, term.shown.cells, sizeof s.cells) == 0) {
        if (send && term.unsent) {
            doupdate();
            term.unsent = false;
        }
        return;
    }
    // A bell is sounded at once, and what it comes with is shown with it.
    send = send || s.bells > 0;
    // On a full repaint the cells that are blanks of the top left cell's attribute, mostly the
    // whole cleared screen, come with the clear.
    const cell ground{' ', s.cells[0][0].attr};
    bool cleared = false;
    if (full) {
        cleared = clear_to(style_for(ground.attr, term.colours));
        clearok(curscr, TRUE);
    }
    bool changed = full;
    int first_row = -1, first_col = -1;  // the first cell drawn
    for (int row = 0; row < screen_rows; ++row) {
        // Most rows are as shown: the live clock changes a digit or two of one.
        if (!full && std::memcmp(s.cells[row], term.shown.cells[row], sizeof s.cells[row]) == 0)
            continue;
        for (int col = 0; col < screen_cols; ++col) {
            const cell c = s.cells[row][col];
            const cell old = full && cleared ? ground : term.shown.cells[row][col];
            if ((full && !cleared) || c.ch != old.ch || c.attr != old.attr) {
                draw_cell(row, col, c);
                if (!changed || first_row < 0) {
                    first_row = row;
                    first_col = col;
                }
                changed = true;
            }
        }
    }
    if (full || s.cursor_visible != term.shown.cursor_visible ||
        (s.cursor_visible && (s.x != term.shown.x || s.y != term.shown.y))) {
        curs_set(s.cursor_visible ? 1 : 0);
        changed = true;
    }
    if (s.cursor_visible) {
        move(s.y - 1, s.x - 1);
    } else if (first_row >= 0) {
        // A hidden cursor is left on the first cell this update drew, which is where the next
        // update most likely begins (the live clock's last digit): that update then goes out
        // without a motion first, which ncurses would send on its own, ahead of the characters.
        move(first_row, first_col);
    }
    if (s.bells > 0) {
        beep();
        s.bells = 0;
    }
    if (changed || term.unsent) {
        wnoutrefresh(stdscr);
        term.unsent = !send;
        if (send)
            doupdate();
    }
    term.shown = s;
    term.stale = false;
}

void resize() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    const bool was_small = term.small;
    term.small = LINES < screen_rows || COLS < screen_cols;
    term.stale = true;
    // Keys typed at a screen that could not be seen were not meant for it.
    if (was_small && !term.small)
        input_discard(term.input, STDIN_FILENO);
}

// Writes a mode setting straight to the terminal. ncurses writes its own output straight too,
// and has written all of it by the time it returns, so the two keep their order.
void send(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Stops with the terminal given back, as a shell user expects of Ctrl-Z, and takes it over again
// when continued.
void suspend() {
    {
        // Another process of the job (a wrapping script) may have stopped first and the shell
        // taken the terminal back: giving the modes back would then stop kronlog with SIGTTOU,
        // and the shell's fg would only carry it on into the stop below, never back to the
        // screen.
        const signal_ignored quiet(SIGTTOU);
        endwin();
        send(paste_off);
    }
    stop_as_asked();
    send(start_sequence);
    resize();
}

[[noreturn]] void leave(int status) {
    terminal_close();
    std::exit(status);
}

// The terminal given back, the way out the signal itself would have taken.
[[noreturn]] void leave_by(int sig) {
    terminal_close();
    std::fflush(nullptr);
    end_by(sig);
}

void handle_signals() {
    const signal_news news = signals_take();
    if (news.leaving != 0)
        leave_by(news.leaving);
    if (news.stop)
        suspend();
    if (news.resized)
        resize();
}

void make_glyphs() {
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const auto wc = static_cast<wchar_t>(cp437_unicode[b]);
        term.glyph[b] = utf8 && ::wcwidth(wc) == 1 ? wc : static_cast<wchar_t>(cp437_ascii(byte));
    }
    term.input.decoder.utf8 = utf8;
}

// Arms timer to expire ns from now; a negative ns disarms it.
void arm(int timer, long long ns) {
    itimerspec when{};
    if (ns >= 0) {
        // A zero it_value would disarm the timer instead of expiring it at once.
        ns = ns > 0 ? ns : 1;
        when.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    ::timerfd_settime(timer, 0, &when, nullptr);
}

bool expired(int timer) {
    std::uint64_t expirations = 0;
    return ::read(timer, &expirations, sizeof expirations) == sizeof expirations;
}

// The kernel's monotonic clock, in nanoseconds, read by the system call itself: the clock the
// timers run on, past any library that shows the program another time.
long long monotonic_ns() {
    timespec ts{};
    ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::string terminal_open() {
    const char* name = std::getenv("TERM");
    if (std::string why = terminal_unusable(name); !why.empty())
        return why;
    ::tcgetattr(STDIN_FILENO, &term.modes);
    if (!signals_install(term.modes))
        return std::string("cannot watch for signals: ") + std::strerror(errno);
    if (term.early < 0)
        term.early = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (term.early < 0) {
        signals_restore();
        return std::string("cannot make a timer: ") + std::strerror(errno);
    }
    // The live clock wakes for each new second: let the kernel be as punctual as it allows.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    term.scr = newterm(name, stdout, stdin);
    if (!term.scr) {
        signals_restore();
        return "cannot set up the terminal";
    }
    term.open = true;
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // An update is never put off for a key that has come: the new second goes out whole and at
    // once, and kronlog reads its keys itself.
    typeahead(-1);
    // Keys are read and decoded by kronlog itself (input.hpp), never by ncurses. The keypad is
    // still put in application mode, where its Enter is told from Ctrl-J (tmux sends LF for it
    // otherwise); the keys of either mode are understood.
    keypad(stdscr, TRUE);
    // Ctrl-S and Ctrl-Q are keys like any other, not flow control.
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        def_prog_mode();
    }
    send(start_sequence);
    if (has_colors() && start_color() == OK) {
        term.colours = COLORS >= 16 ? 16 : 8;
        // Every cell is drawn in a colour pair of its own attribute; pair 0 is only what ncurses
        // returns the terminal to after each update. As the terminal's own colours, that return
        // is a reset alone, where white on black is a reset and two colours more, each second.
        use_default_colors();
    }
    make_glyphs();
    resize();
    return {};
}

void terminal_close(screen* last) {
    if (!term.open)
        return;
    term.open = false;
    if (last)
        render(*last);
    endwin();
    send(paste_off);
    delscreen(term.scr);
    term.scr = nullptr;
    signals_restore();
}

bool terminal_read_key(screen& s, long long timeout_ns, key_event& k, next_frame frame) {
    // A key already read needs no wait, and no timers set for one: a flood of keys (a paste that
    // is ignored) is taken at the cost of its decoding.
    handle_signals();
    // The wait is counted from the call, not from after the screen is shown: the caller worked
    // it out from the clock just before, and the showing takes a while.
    const long long end = timeout_ns > 0 ? monotonic_ns() + timeout_ns : 0;
    if (timeout_ns != 0)
        render(s);
    if (!term.small && input_take(term.input, false, k))
        return true;
    if (timeout_ns <= 0)
        frame = nullptr;
    // The timer runs on the kernel's clock alone, so a wait ends on time even where the
    // process's own view of the clock is made up (a test's, or libfaketime's frozen clock). It
    // wakes the process shortly before the end, the next frame is drawn then, and the rest is
    // watched out on that clock, so that at the end nothing is left but to show it.
    long long left = timeout_ns > 0 ? end - monotonic_ns() : timeout_ns;
    bool awake = timeout_ns >= 0 && left <= wake_lead_ns;
    arm(term.early, awake || timeout_ns < 0 ? -1 : left - wake_lead_ns);
    bool drawn_ahead = false;  // the screen holds the next frame, not to be shown before the end
    const auto draw_ahead = [&] {
        if (frame && end - monotonic_ns() > 0) {
            frame(true);
            render(s, false);
            drawn_ahead = true;
        }
    };
    if (awake)
        draw_ahead();
    for (bool first = true;; first = false) {
        handle_signals();
        // A look at whether a key is waiting is no wait: what is drawn meanwhile is shown at the
        // wait that follows, in one go. A frame drawn ahead waits for its moment, unless the
        // terminal must be painted again meanwhile.
        if (timeout_ns != 0 && (!drawn_ahead || term.stale))
            render(s);
        if (!term.small && input_take(term.input, false, k)) {
            // The frame's moment has not come: the screen is drawn again for now.
            if (drawn_ahead)
                frame(false);
            return true;
        }
        if (awake) {
            left = timeout_ns > 0 ? end - monotonic_ns() : 0;
            // A look still takes the bytes already there before it says no key is waiting.
            if (left <= 0 && !(first && timeout_ns == 0)) {
                if (frame) {
                    if (!drawn_ahead)
                        frame(false);
                    render(s);
                }
                return false;
            }
        }
        // While the terminal is too small, keys stay unread until it is large again; a hangup
        // is reported all the same.
        pollfd fds[3] = {{STDIN_FILENO, static_cast<short>(term.small ? 0 : POLLIN), 0},
                         {signal_wake_fd(), POLLIN, 0},
                         {term.early, static_cast<short>(awake ? 0 : POLLIN), 0}};
        const bool partial = !term.small && input_partial(term.input);
        const int r = ::poll(fds, 3, awake ? 0 : partial ? escape_delay_ms : -1);
        // The stamp comes first: the key's arrival is now, whatever is done next.
        if (r > 0 && (fds[0].revents & POLLIN)) {
            const long n = input_fill(term.input, STDIN_FILENO);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                leave(1);
            continue;
        }
        if (r < 0 && errno != EINTR)
            leave(1);
        if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            leave(1);
        if (partial && r == 0 && !awake) {
            // Nothing more came within the escape delay: the bytes are all of the key.
            if (input_take(term.input, true, k))
                return true;
            continue;
        }
        if (!awake && r > 0 && (fds[2].revents & POLLIN) && expired(term.early)) {
            awake = true;
            draw_ahead();
        }
    }
}

void terminal_discard_input() { input_discard(term.input, STDIN_FILENO); }

bool terminal_keys_held_by_stop() { return signals_take_keys_held(); }

}  // namespace kronlog
