// How late after a key press kronlog's Accuracy dialogue reads the clock.
//
//     bench_keypress [--runs N] [--kronlog PATH]
//
// One kronlog runs in a pseudo-terminal, with a mark a day old. Each run chooses 4, types a
// reference, waits at the strike prompt, notes CLOCK_REALTIME and sends the key. kronlog writes
// the instant of its reading of the strike into the measure line it appends to kronlog.log
// (reading=SEC.NSEC); the delay is that instant minus the sending.
//
// Beside each run, in the same process and on the same machine load, a bare pseudo-terminal:
// a child blocked in read() on its slave side takes the byte, reads CLOCK_REALTIME and writes
// the reading back. That gives the floor: the time from sending to a bare reader's reading, and
// the whole round trip back to the sender.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.hpp"

using namespace kronlog::bench;

namespace {

std::string fields(time_t s, const char* format, bool date) {
    tm t{};
    gmtime_r(&s, &t);
    char text[64];
    if (date)
        std::snprintf(text, sizeof text, format, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    else
        std::snprintf(text, sizeof text, format, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

void write_mark(const std::string& dir, time_t m) {
    std::ofstream f(dir + "/kronlog.dat", std::ios::binary);
    f << fields(m, "%d %d %d 0", false) << "\r\n" << fields(m, "%d %d %d", true);
    if (!f.flush())
        fail("cannot write the mark file");
}

// The reading of the n-th measure line of the log (counted from 1), in seconds; NAN until the
// line is there.
double nth_reading(const std::string& dir, int n) {
    std::ifstream in(dir + "/kronlog.log", std::ios::binary);
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("measure ") || ++seen != n)
            continue;
        const auto at = line.find(" reading=");
        long long sec = 0;
        long nsec = 0;
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, " reading=%lld.%9ld", &sec, &nsec) != 2)
            return NAN;
        return static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9;
    }
    return NAN;
}

// A child on the slave side of a pseudo-terminal of its own, in raw mode, answering every byte
// with its CLOCK_REALTIME reading of it.
struct bare_pty {
    pid_t pid = -1;
    int master = -1;
};

void bare_child() {
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    cfmakeraw(&t);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    const char ready[] = "ready\n";
    if (::write(STDOUT_FILENO, ready, sizeof ready - 1) < 0)
        _exit(1);
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        if (n <= 0 || c == 'q')
            _exit(0);
        char text[64];
        const int len = std::snprintf(text, sizeof text, "%lld.%09ld\n",
                                      static_cast<long long>(ts.tv_sec), ts.tv_nsec);
        if (::write(STDOUT_FILENO, text, static_cast<std::size_t>(len)) < 0)
            _exit(1);
    }
}

// Reads from fd up to a line break within timeout_ms; false on timeout or end.
bool read_line(int fd, std::string& line, int timeout_ms) {
    line.clear();
    const double deadline = monotonic_now() + timeout_ms / 1000.0;
    for (;;) {
        const double left = deadline - monotonic_now();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0)
            return false;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        if (c != '\r')
            line += c;
    }
}

bare_pty start_bare() {
    bare_pty b;
    b.pid = forkpty(&b.master, nullptr, nullptr, nullptr);
    if (b.pid < 0)
        fail("forkpty");
    if (b.pid == 0)
        bare_child();
    std::string line;
    if (!read_line(b.master, line, 5000) || line.find("ready") == std::string::npos)
        fail("the bare pseudo-terminal did not start");
    return b;
}

void stop_bare(bare_pty& b) {
    if (::write(b.master, "q", 1) != 1)
        ::kill(b.pid, SIGTERM);
    int status = 0;
    ::waitpid(b.pid, &status, 0);
    ::close(b.master);
}

struct trip {
    bool ok = false;
    double one_way = 0;     // sending to the child's reading
    double round_trip = 0;  // sending to its answer
};

trip bare_trip(bare_pty& b) {
    trip t;
    const double sent = realtime_now();
    if (::write(b.master, "k", 1) != 1)
        return t;
    std::string line;
    if (!read_line(b.master, line, 2000))
        return t;
    const double back = realtime_now();
    t.one_way = std::atof(line.c_str()) - sent;
    t.round_trip = back - sent;
    t.ok = true;
    return t;
}

struct summary {
    double median = NAN;
    double p99 = NAN;
    double max = NAN;
};

summary summarise(std::vector<double> v) {
    summary s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size())));
    s.p99 = v[std::max<std::size_t>(rank, 1) - 1];
    s.max = v.back();
    return s;
}

void print_row(const char* what, const std::vector<double>& v) {
    const summary s = summarise(v);
    std::printf("  %-34s %9.1f %9.1f %9.1f   %zu\n", what, s.median * 1e6, s.p99 * 1e6,
                s.max * 1e6, v.size());
}

std::string screen_dump(const vt_screen& vt) {
    std::string out;
    for (int r = 1; r <= vt_rows; ++r)
        out += "  |" + vt_row(vt, r) + "|\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = kronlog_binary(argc, argv);
    int runs = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_keypress [--runs N] [--kronlog PATH]\n");
            return 2;
        }
    }
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::printf("kronlog key-to-reading delay: %s\n", binary.c_str());
    std::printf("%d measurements, each beside a bare pseudo-terminal trip\n\n", runs);
    std::fflush(stdout);

    kronlog_run run;
    run.dir = make_run_dir();
    // The reference is a day after the mark; where it lies does not change the reading.
    const auto now = static_cast<time_t>(realtime_now());
    write_mark(run.dir, now - 86400);
    start_kronlog(run, binary, "UTC");
    const auto give_up = [&](const char* why) {
        std::fprintf(stderr, "bench_keypress: %s; the screen showed:\n%s", why,
                     screen_dump(run.screen).c_str());
        finish_kronlog(run, 1000);
        std::exit(1);
    };
    if (!read_until(run, [&] { return menu_shown(run.screen); }, 10000))
        give_up("the menu did not appear");
    bare_pty bare = start_bare();

    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause_us(20000, 50000);
    static const char prompt[] = "Press any key when the time you entered strikes...";
    std::vector<double> kronlog_delay, bare_one_way, bare_round_trip;
    const double start = monotonic_now();
    for (int i = 1; i <= runs; ++i) {
        send_keys(run, "4");
        if (!read_until(run, [&] { return vt_has(run.screen, 13, 20, "Current time: "); }, 5000))
            give_up("no prompt for the time");
        send_keys(run, fields(now, "%02d:%02d:%02d", false) + "\r");
        if (!read_until(run, [&] { return vt_has(run.screen, 14, 20, "Current date: "); }, 5000))
            give_up("no prompt for the date");
        send_keys(run, fields(now, "%d/%d/%d", true) + "\r");
        if (!read_until(run, [&] { return vt_has(run.screen, 16, 20, prompt); }, 5000))
            give_up("no prompt for the key");
        // Long enough for kronlog to be asleep in its wait for the key, as at a real strike.
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        const double sent = realtime_now();
        send_keys(run, "k");
        const auto shown = [&] { return vt_row(run.screen, 21).find("ppm") != std::string::npos; };
        if (!read_until(run, shown, 5000))
            give_up("no results after the key");
        // The line is written once the results are drawn: it may be a moment behind them.
        double reading = nth_reading(run.dir, i);
        const double until = monotonic_now() + 2;
        for (; std::isnan(reading) && monotonic_now() < until; reading = nth_reading(run.dir, i))
            read_output(run, 1);
        if (std::isnan(reading))
            give_up("no measure line in kronlog.log");
        kronlog_delay.push_back(reading - sent);
        send_keys(run, "k");
        const auto back = [&] {
            return menu_shown(run.screen) && !vt_has(run.screen, 13, 20, "Current time: ");
        };
        if (!read_until(run, back, 5000))
            give_up("the menu did not come back");

        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        const trip t = bare_trip(bare);
        if (t.ok) {
            bare_one_way.push_back(t.one_way);
            bare_round_trip.push_back(t.round_trip);
        }
    }
    const double took = monotonic_now() - start;
    send_keys(run, "5");
    if (finish_kronlog(run, 5000) == -1)
        std::fprintf(stderr, "bench_keypress: kronlog did not leave after '5' and was killed\n");
    stop_bare(bare);

    std::printf("  %-34s %9s %9s %9s   %s\n", "microseconds", "median", "p99", "max", "count");
    print_row("kronlog: key sent to its reading", kronlog_delay);
    print_row("bare pty: key sent to a reading", bare_one_way);
    print_row("bare pty: round trip", bare_round_trip);
    const summary k = summarise(kronlog_delay);
    const summary b = summarise(bare_one_way);
    std::printf("\nkronlog reads the strike %.1f us (median) and %.1f us (p99) after a bare "
                "reader\n",
                (k.median - b.median) * 1e6, (k.p99 - b.p99) * 1e6);
    std::printf("total time: %.1f s\n", took);
    return 0;
}
