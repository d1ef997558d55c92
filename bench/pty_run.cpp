/*
 * Starts a program on the far side of a pseudo-terminal and follows it from the near side until it
 * is reaped. start_program needs run.dir set and fills in pid and master; after that read_raw
 * alone reads the terminal, and read_output and the waiting loops pass what it got to vt_feed, so
 * that their conditions can look at run.screen. finish_program closes master, while run.dir stays
 * until remove_run_dir.
 */
#include "pty_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kronlog::bench {

void fail(const char* what) {
    std::fprintf(stderr, "bench: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

double realtime_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The deadlines below are measured on this clock, since setting the time of day does not move it.
double monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Whole nanoseconds stay exact here, while a double holding some 1.7e9 seconds moves in steps of
// about 0.24 microseconds.
long long realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

std::string kronlog_binary(int& argc, char** argv) {
    std::string binary = KRONLOG_BINARY;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kronlog") != 0 || i + 1 >= argc)
            continue;
        // With argc 4, "bench --kronlog p 20" becomes "bench 20" and argc 2; the loop also copies
        // the null that ends argv.
        binary = argv[i + 1];
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
    // kronlog starts in its own directory, so a relative name would no longer find it.
    char full[PATH_MAX];
    if (!realpath(binary.c_str(), full)) {
        std::fprintf(stderr, "bench: no kronlog at %s\n", binary.c_str());
        std::exit(2);
    }
    return full;
}

std::string make_run_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kronlog-bench-XXXXXX";
    // mkdtemp writes the name it chose into pattern itself, which is why pattern is what goes
    // back.
    if (!mkdtemp(pattern.data()))
        fail("cannot make a working directory");
    return pattern;
}

void start_program(pty_run& run, const std::string& binary, const char* tz) {
    winsize size{};
    size.ws_row = vt_rows;
    size.ws_col = vt_cols;
    run.pid = forkpty(&run.master, nullptr, nullptr, &size);
    if (run.pid < 0)
        fail("forkpty");
    if (run.pid == 0) {
        ::ioctl(STDIN_FILENO, TIOCSWINSZ, &size);
        if (::chdir(run.dir.c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm-256color", 1);
        // ncurses would take these over the terminal's own size.
        unsetenv("LINES");
        unsetenv("COLUMNS");
        if (tz)
            setenv("TZ", tz, 1);
        execlp("setpriv", "setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time",
               binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::fcntl(run.master, F_SETFD, FD_CLOEXEC);
}

// Zero also covers an interrupted poll or read, so callers keep their own deadline instead of
// taking 0 as a full timeout.
long read_raw(pty_run& run, int timeout_ms, char* buf, std::size_t size, double* at) {
    if (run.ended)
        return -1;
    pollfd pfd{run.master, POLLIN, 0};
    const int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno != EINTR)
        fail("poll");
    if (r <= 0)
        return 0;
    const ssize_t n = ::read(run.master, buf, size);
    if (at)
        *at = realtime_now();
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (n <= 0) {  // EIO: every process has closed the terminal
        run.ended = true;
        return -1;
    }
    run.bytes += n;
    return n;
}

long read_output(pty_run& run, int timeout_ms, double* at) {
    char buf[8192];
    const long n = read_raw(run, timeout_ms, buf, sizeof buf, at);
    if (n > 0)
        vt_feed(run.screen, buf, static_cast<std::size_t>(n));
    return n;
}

bool read_until(pty_run& run, const std::function<bool()>& done, int timeout_ms) {
    const double deadline = monotonic_now() + timeout_ms / 1000.0;
    while (!done()) {
        // The wait is rounded up: with 0.4 ms left poll gets 1, not 0, which would make the loop
        // spin until the deadline.
        const double left = deadline - monotonic_now();
        if (left <= 0 || read_output(run, static_cast<int>(left * 1000) + 1) < 0)
            return done();
    }
    return true;
}

bool read_until_seen(pty_run& run, const std::function<bool()>& done, int timeout_ms) {
    const double deadline = monotonic_now() + timeout_ms / 1000.0;
    bool seen = done();
    while (!seen) {
        const double left = deadline - monotonic_now();
        char buf[8192];
        const int wait_ms = static_cast<int>(left * 1000) + 1;
        const long n = left <= 0 ? -1 : read_raw(run, wait_ms, buf, sizeof buf);
        if (n < 0)
            return done();
        // The rest of the read is fed all the same: the screen must follow what was written.
        for (long i = 0; i < n; ++i) {
            vt_feed(run.screen, buf + i, 1);
            // Control bytes and spaces do not ask. The printable bytes of an escape sequence do,
            // its final letter among them, so done() also runs after a cursor motion or an erase.
            if (!seen && static_cast<unsigned char>(buf[i]) > ' ' && buf[i] != 0x7F)
                seen = done();
        }
    }
    return true;
}

void send_keys(pty_run& run, std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = ::write(run.master, keys.data(), keys.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write to the terminal");
        }
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

int finish_program(pty_run& run, int timeout_ms) {
    const double deadline = monotonic_now() + timeout_ms / 1000.0;
    int status = 0;
    pid_t got = 0;
    // Reading goes on while waiting, because a program blocked on a full terminal buffer could
    // never exit. Once the terminal is closed read_output returns at once, and the short sleep
    // keeps the loop from spinning.
    while ((got = ::waitpid(run.pid, &status, WNOHANG)) == 0 && monotonic_now() < deadline)
        if (read_output(run, 10) < 0)
            ::usleep(1000);  // the terminal is closed; the program is still on its way out
    if (got == 0) {
        ::kill(run.pid, SIGKILL);
        ::waitpid(run.pid, &status, 0);
        status = -1;
    }
    ::close(run.master);
    run.master = -1;
    return status;
}

void remove_run_dir(pty_run& run) {
    std::error_code ignored;
    std::filesystem::remove_all(run.dir, ignored);
}

bool menu_shown(const vt_screen& vt) {
    // The first and last entries stand for the whole menu, and a colon at index 49 or later,
    // column 50 on, for the clock.
    const std::string clock = vt_row(vt, 1);
    return vt_has(vt, 5, 20, "1. Set time and date") && vt_has(vt, 9, 20, "5. Exit") &&
           clock.find(':', 49) != std::string::npos;
}

}  // namespace kronlog::bench
