// The terminal's signals: handlers that only record, the terminal given back without ncurses
// where nothing may block, and the end by the signal that came.
#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kronlog {

namespace {

// Signals are only recorded by their handlers, and a byte down this pipe wakes the wait; the
// work is done by the terminal, outside any handler.
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t seen[NSIG];
volatile std::sig_atomic_t any_seen = 0;
// The first signal that ends kronlog, once one has come.
volatile std::sig_atomic_t leaving_signal = 0;
// Keys were waiting on standard input when kronlog was continued.
volatile std::sig_atomic_t keys_held = 0;

termios found_modes{};  // the terminal's modes as kronlog found them

// How long the orderly way out may take before the terminal is given back in haste. The orderly
// way draws the last screen and restores every mode through ncurses, and a terminal that nobody
// reads would hold it in its write for ever.
constexpr long leaving_patience_us = 400'000;

// What a terminal is given back without ncurses: any sequence cut off midway cancelled, plain
// colours, no bracketed paste, the keypad in its normal mode, the cursor shown, the alternate
// screen left.
constexpr char reset_sequence[] =
    "\030\033[0m\033[?2004l\033[?1l\033>\033[?25h\033[?1049l\r\n";

constexpr int leaving_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int handled_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The other signals whose default ends the process, the real-time ones besides. Each ends
// kronlog the orderly way too, but only where it would have ended it: one ignored from the start
// (or caught by a sanitizer) stays as it was.
// SIGXFSZ among them: caught, a write past the file-size limit fails with EFBIG rather than
// killing kronlog in the middle of a file, and kronlog then ends by it the orderly way.
constexpr int other_ending_signals[] = {SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU,   SIGXFSZ, SIGVTALRM,
                                        SIGPROF, SIGTRAP, SIGSYS,  SIGPWR,    SIGIO,   SIGSTKFLT};
volatile std::sig_atomic_t caught[NSIG];  // the signals of kronlog's own that end it

bool is_leaving(int sig) { return sig > 0 && sig < NSIG && caught[sig]; }

// Gives the terminal back with nothing that can block, from a signal handler: its modes first,
// then the reset, through a descriptor of its own that does not wait (the shell's stays as it
// is), and only if the terminal takes it. Output that nobody has read by now never will be, and
// is dropped to make room.
void restore_in_haste() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &found_modes);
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

// The orderly way out did not end kronlog in time: it is held up, most likely in a write to a
// terminal that nobody reads. An alarm from elsewhere ends kronlog as its default action would,
// but with the terminal given back.
void on_overdue(int sig) {
    restore_in_haste();
    end_by(leaving_signal != 0 ? leaving_signal : sig);
}

void on_signal(int sig) {
    const int saved_errno = errno;
    // Looked at the moment kronlog goes on, before it can read anything: what is waiting then
    // was typed while it was stopped.
    if (sig == SIGCONT) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 0) == 1 && (in.revents & POLLIN))
            keys_held = 1;
    }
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
    ::tcsetattr(STDIN_FILENO, TCSANOW, &found_modes);
    ::raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

bool signals_install(const termios& modes) {
    found_modes = modes;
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
    return true;
}

void signals_restore() {
    for (int sig : handled_signals)
        set_handler(sig, SIG_DFL, 0);
    for (int sig = 1; sig < NSIG; ++sig)
        if (caught[sig]) {
            set_handler(sig, SIG_DFL, 0);
            caught[sig] = 0;
        }
}

int signal_wake_fd() { return wake_pipe[0]; }

signal_news signals_take() {
    signal_news news;
    if (!any_seen)
        return news;
    any_seen = 0;
    char drain[64];
    while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
    for (int sig = 1; sig < NSIG && news.leaving == 0; ++sig)
        if (seen[sig] && is_leaving(sig))
            news.leaving = sig;
    if (seen[SIGTSTP]) {
        seen[SIGTSTP] = 0;
        news.stop = true;
    }
    if (seen[SIGCONT] || seen[SIGWINCH]) {
        seen[SIGCONT] = 0;
        seen[SIGWINCH] = 0;
        news.resized = true;
    }
    return news;
}

bool signals_take_keys_held() {
    const bool held = keys_held != 0;
    keys_held = 0;
    return held;
}

void stop_as_asked() {
    set_handler(SIGTSTP, SIG_DFL, 0);
    ::raise(SIGTSTP);
    set_handler(SIGTSTP, on_signal, SA_RESTART);
}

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

signal_ignored::signal_ignored(int sig) : sig_(sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(sig_, &ignore, &old_);
}

signal_ignored::~signal_ignored() { ::sigaction(sig_, &old_, nullptr); }

}  // namespace kronlog
