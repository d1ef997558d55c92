// The real terminal, through ncursesw: shows the screen model, reads keys, and keeps the
// terminal sane through signals, suspends, resizes and hangups.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/time.h>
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
    screen shown{};             // what the terminal shows
    short pair[16][8] = {};     // the colour pair made for each foreground and background
    short next_pair = 1;
    wchar_t glyph[256] = {};
    termios modes{};            // the terminal's modes as kronlog found them
    key_input input{};          // bytes of keys read and not yet decoded
    int timer = -1;             // a timerfd that ends a timed wait for a key
    int early = -1;             // and one that expires shortly before it
};

// How long a lone Escape waits for the rest of a sequence that may follow it.
constexpr int escape_delay_ms = 25;

// A sleeping process wakes some tenths of a millisecond after its timer, most of it the idle
// processor's own wake-up. A timed wait therefore sleeps until this long before its end and
// watches the rest out awake, so the live clock's new second goes out on time; it costs some
// 0.03 % of a core.
constexpr long long wake_lead_ns = 300'000;

terminal_state term;

// Signals are only recorded by their handlers, and a byte down this pipe wakes the wait; the
// work is done in handle_signals, outside any handler.
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t seen[NSIG];
volatile std::sig_atomic_t any_seen = 0;
// The first signal that ends kronlog, once one has come.
volatile std::sig_atomic_t leaving_signal = 0;

// How long the orderly way out may take before the terminal is given back in haste. The orderly
// way draws the last screen and restores every mode through ncurses, and a terminal that nobody
// reads would hold it in its write for ever.
constexpr long leaving_patience_us = 400'000;

// What a terminal is given back without ncurses: any sequence cut off midway cancelled, plain
// colours, no bracketed paste, the keypad in its normal mode, the cursor shown, the alternate
// screen left.
constexpr char reset_sequence[] =
    "\030\033[0m\033[?2004l\033[?1l\033>\033[?25h\033[?1049l\r\n";

// Asks for pastes in brackets, and for no mouse reports in any of their modes.
constexpr char start_sequence[] =
    "\033[?2004h\033[?9l\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l";
constexpr char paste_off[] = "\033[?2004l";

constexpr int leaving_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int handled_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The other signals whose default ends the process, the real-time ones besides. Each ends
// kronlog the orderly way too, but only where it would have ended it: one ignored from the start
// (or caught by a sanitizer) stays as it was.
constexpr int other_ending_signals[] = {SIGUSR1, SIGUSR2, SIGPIPE,  SIGXCPU, SIGVTALRM, SIGPROF,
                                        SIGTRAP, SIGSYS,  SIGPWR,   SIGIO,   SIGSTKFLT};
volatile std::sig_atomic_t caught[NSIG];  // the signals of kronlog's own that end it

bool is_leaving(int sig) { return sig > 0 && sig < NSIG && caught[sig]; }

// Gives the terminal back with nothing that can block, from a signal handler: its modes first,
// then the reset, through a descriptor of its own that does not wait (the shell's stays as it
// is), and only if the terminal takes it. Output that nobody has read by now never will be, and
// is dropped to make room.
void restore_in_haste() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &term.modes);
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    pollfd out{fd, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || !(out.revents & POLLOUT)) {
        ::tcflush(fd, TCOFLUSH);
        out.revents = 0;
    }
    if (::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT)) {
        [[maybe_unused]] const ssize_t n = ::write(fd, reset_sequence, sizeof reset_sequence - 1);
    }
    ::close(fd);
}

// Ends the process by sig as its default action would, with the status 128 + sig where the
// signal does not end it after all.
[[noreturn]] void end_by(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

// The orderly way out did not end kronlog in time: it is held up, most likely in a write to a
// terminal that nobody reads. An alarm from elsewhere ends kronlog as its default action would,
// but with the terminal given back.
void on_overdue(int sig) {
    restore_in_haste();
    end_by(leaving_signal != 0 ? leaving_signal : sig);
}

void on_signal(int sig) {
    const int saved_errno = errno;
    seen[sig] = 1;
    any_seen = 1;
    if (is_leaving(sig) && leaving_signal == 0) {
        leaving_signal = sig;
        itimerval when{};
        when.it_value.tv_usec = leaving_patience_us;
        ::setitimer(ITIMER_REAL, &when, nullptr);
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

// A crash leaves no time for ncurses: put the terminal's modes back, show the cursor, leave the
// alternate screen, and die of the same signal (the handler was reset on entry).
void on_crash(int sig) {
    static const char reset[] = "\033[0m\033[?2004l\033[?25h\033[?1049l\r\n";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &term.modes);
    ::raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

bool install_handlers() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    for (int sig : handled_signals)
        set_handler(sig, on_signal, SA_RESTART);
    for (int sig : leaving_signals)
        caught[sig] = 1;
    const auto catch_if_default = [](int sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO)) {
            caught[sig] = 1;
            set_handler(sig, on_signal, SA_RESTART);
        }
    };
    for (int sig : other_ending_signals)
        catch_if_default(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_if_default(sig);
    // Left in place to the end: once a leaving signal has come, kronlog ends one way or the other.
    set_handler(SIGALRM, on_overdue, 0);
    // Leave a handler that is already there (a sanitizer's) in place.
    for (int sig : crash_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO))
            set_handler(sig, on_crash, SA_RESETHAND | SA_NODEFER);
    }
    // A write past the file-size limit must fail with EFBIG, not kill kronlog.
    set_handler(SIGXFSZ, SIG_IGN, 0);
    return true;
}

void restore_handlers() {
    for (int sig : handled_signals)
        set_handler(sig, SIG_DFL, 0);
    for (int sig = 1; sig < NSIG; ++sig)
        if (caught[sig]) {
            set_handler(sig, SIG_DFL, 0);
            caught[sig] = 0;
        }
}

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

void render(screen& s) {
    if (term.small) {
        if (term.stale) {
            clear_to(style{-1, -1, false, false, false});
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
        std::memcmp(s.cells, term.shown.cells, sizeof s.cells) == 0)
        return;
    // On a full repaint the cells that are blanks of the top left cell's attribute, mostly the
    // whole cleared screen, come with the clear.
    const cell ground{' ', s.cells[0][0].attr};
    bool cleared = false;
    if (full) {
        cleared = clear_to(style_for(ground.attr, term.colours));
        clearok(curscr, TRUE);
    }
    bool changed = full;
    for (int row = 0; row < screen_rows; ++row)
        for (int col = 0; col < screen_cols; ++col) {
            const cell c = s.cells[row][col];
            const cell old = full && cleared ? ground : term.shown.cells[row][col];
            if ((full && !cleared) || c.ch != old.ch || c.attr != old.attr) {
                draw_cell(row, col, c);
                changed = true;
            }
        }
    if (full || s.cursor_visible != term.shown.cursor_visible ||
        (s.cursor_visible && (s.x != term.shown.x || s.y != term.shown.y))) {
        curs_set(s.cursor_visible ? 1 : 0);
        changed = true;
    }
    if (s.cursor_visible)
        move(s.y - 1, s.x - 1);
    if (s.bells > 0) {
        beep();
        s.bells = 0;
    }
    if (changed)
        refresh();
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
    // Another process of the job (a wrapping script) may have stopped first and the shell taken
    // the terminal back: giving the modes back would then stop kronlog with SIGTTOU, and the
    // shell's fg would only carry it on into the stop below, never back to the screen.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old);
    endwin();
    send(paste_off);
    ::sigaction(SIGTTOU, &old, nullptr);
    set_handler(SIGTSTP, SIG_DFL, 0);
    ::raise(SIGTSTP);
    set_handler(SIGTSTP, on_signal, SA_RESTART);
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
    if (!any_seen)
        return;
    any_seen = 0;
    char drain[64];
    while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
    for (int sig = 1; sig < NSIG; ++sig)
        if (seen[sig] && is_leaving(sig))
            leave_by(sig);
    if (seen[SIGTSTP]) {
        seen[SIGTSTP] = 0;
        suspend();
    }
    if (seen[SIGCONT] || seen[SIGWINCH]) {
        seen[SIGCONT] = 0;
        seen[SIGWINCH] = 0;
        resize();
    }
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

}  // namespace

std::string terminal_open() {
    const char* name = std::getenv("TERM");
    if (std::string why = terminal_unusable(name); !why.empty())
        return why;
    ::tcgetattr(STDIN_FILENO, &term.modes);
    if (!install_handlers())
        return std::string("cannot watch for signals: ") + std::strerror(errno);
    for (int* timer : {&term.timer, &term.early})
        if (*timer < 0)
            *timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (term.timer < 0 || term.early < 0) {
        restore_handlers();
        return std::string("cannot make a timer: ") + std::strerror(errno);
    }
    // The live clock wakes for each new second: let the kernel be as punctual as it allows.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    term.scr = newterm(name, stdout, stdin);
    if (!term.scr) {
        restore_handlers();
        return "cannot set up the terminal";
    }
    term.open = true;
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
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
    if (has_colors() && start_color() == OK)
        term.colours = COLORS >= 16 ? 16 : 8;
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
    restore_handlers();
}

bool terminal_read_key(screen& s, long long timeout_ns, key_event& k) {
    // A key already read needs no wait, and no timers set for one: a flood of keys (a paste that
    // is ignored) is taken at the cost of its decoding.
    handle_signals();
    if (timeout_ns != 0)
        render(s);
    if (!term.small && input_take(term.input, false, k))
        return true;
    // Both timers run on the kernel's clocks alone, so a wait ends on time even where the
    // process's own view of the clock is made up (a test's, or libfaketime's frozen clock).
    arm(term.timer, timeout_ns);
    bool awake = timeout_ns >= 0 && timeout_ns <= wake_lead_ns;
    arm(term.early, timeout_ns > wake_lead_ns ? timeout_ns - wake_lead_ns : -1);
    for (;;) {
        handle_signals();
        // A look at whether a key is waiting is no wait: what is drawn meanwhile is shown at the
        // wait that follows, in one go.
        if (timeout_ns != 0)
            render(s);
        if (!term.small && input_take(term.input, false, k))
            return true;
        // While the terminal is too small, keys stay unread until it is large again; a hangup
        // is reported all the same.
        pollfd fds[3] = {{STDIN_FILENO, static_cast<short>(term.small ? 0 : POLLIN), 0},
                         {wake_pipe[0], POLLIN, 0},
                         {awake ? term.timer : term.early, POLLIN, 0}};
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
        if (awake) {
            if (expired(term.timer))
                return false;
        } else if (r > 0 && (fds[2].revents & POLLIN) && expired(term.early)) {
            awake = true;
        }
    }
}

void terminal_discard_input() { input_discard(term.input, STDIN_FILENO); }

}  // namespace kronlog
