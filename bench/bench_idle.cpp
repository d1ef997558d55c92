// How much kronlog costs while it sits at the menu showing the time, how promptly each new
// second reaches the terminal, and how long it takes to start.
//
//     bench_idle [SECONDS] [--starts N] [--each] [--kronlog PATH]
//
// First starts kronlog and a minimal ncurses program N times each (21 by default), in turn, and
// times each from its start to its painted screen. Then watches kronlog at the menu for SECONDS
// (20 by default) while a busy-loop clock runs beside it in a pseudo-terminal of its own, so that
// both are measured on the same machine at the same moments: on a noisy machine the ratio of the
// two says more than either figure alone. --each also prints every second's lateness.
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pty_run.hpp"

using namespace kronlog::bench;

namespace {

constexpr double min_window = 20;  // the targets are for a watch of at least this long

struct cpu_use {
    long long ticks = -1;    // utime + stime, in clock ticks
    long long run_ns = -1;   // time on a CPU as the scheduler counts it, if the kernel says
};

cpu_use cpu_of(pid_t pid) {
    cpu_use u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // The command name may hold spaces and parentheses: count fields after the last ')'.
        const auto close = line.rfind(')');
        if (close != std::string::npos) {
            const char* p = line.c_str() + close + 2;
            long long utime = 0;
            long long stime = 0;
            // Fields 3 to 13 come before utime (14) and stime (15).
            if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime,
                            &stime) == 2)
                u.ticks = utime + stime;
        }
    }
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    if (sched >> ns)
        u.run_ns = ns;
    return u;
}

// Whether the process may set the clock: CAP_SYS_TIME (bit 25) in its effective set.
const char* may_set_clock(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> 25 & 1) ? "yes" : "no";
    return "unknown";
}

// The live clock's text for the local time of second s, as kronlog shows it.
std::string clock_text(time_t s) {
    tm t{};
    localtime_r(&s, &t);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // Nearest rank: the smallest value with at least p of the values at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

void dump_screen(const char* who, const vt_screen& vt) {
    std::fprintf(stderr, "bench_idle: %s did not show its screen; the screen showed:\n", who);
    for (int r = 1; r <= vt_rows; ++r)
        std::fprintf(stderr, "  |%s|\n", vt_row(vt, r).c_str());
}

bool tiny_shown(const vt_screen& vt) { return vt_has(vt, 1, 1, "tiny_curses is ready"); }

// Seconds from just before the fork to the read that completed the painted screen; NAN if it
// never came. The program is then sent quit and reaped.
double time_start(const std::string& binary, const std::function<bool(const vt_screen&)>& shown,
                  const char* quit) {
    pty_run run;
    run.dir = make_run_dir();
    const double t0 = monotonic_now();
    start_program(run, binary, nullptr);
    double took = NAN;
    while (!run.ended && monotonic_now() - t0 < 10) {
        if (read_output(run, 100) > 0 && shown(run.screen)) {
            took = monotonic_now() - t0;
            break;
        }
    }
    if (std::isnan(took))
        dump_screen(binary.c_str(), run.screen);
    send_keys(run, quit);
    finish_program(run, 5000);
    remove_run_dir(run);
    return took;
}

// One program watched at its clock: each read's time and the clock's text after it.
struct watched {
    const char* name = "";
    pty_run run;
    struct sample {
        double at;
        std::string clock;
    };
    std::vector<sample> shown;
    cpu_use cpu0, cpu1;
    long long bytes0 = 0;
    std::vector<double> late_ms;
    int missed = 0;
};

// How late each true second boundary from t0 on reached the screen. A boundary counts if the
// window left time to see it: 100 ms, two hundred times the figure aimed at. A second shown
// before its boundary (a clock read early) counts as negative lateness.
void lateness(watched& w, double t0, double t_end) {
    for (auto b = static_cast<time_t>(std::ceil(t0)); static_cast<double>(b) + 0.1 <= t_end; ++b) {
        const std::string want = clock_text(b);
        const auto hit = std::find_if(w.shown.begin(), w.shown.end(), [&](const auto& s) {
            return s.at >= static_cast<double>(b) - 0.5 && s.clock.find(want) != std::string::npos;
        });
        if (hit == w.shown.end())
            ++w.missed;
        else
            w.late_ms.push_back((hit->at - static_cast<double>(b)) * 1000);
    }
}

double cpu_percent(const watched& w, double wall) {
    if (w.cpu0.run_ns >= 0 && w.cpu1.run_ns >= 0)
        return static_cast<double>(w.cpu1.run_ns - w.cpu0.run_ns) / 1e9 / wall * 100;
    if (w.cpu0.ticks >= 0 && w.cpu1.ticks >= 0)
        return static_cast<double>(w.cpu1.ticks - w.cpu0.ticks) /
               static_cast<double>(sysconf(_SC_CLK_TCK)) / wall * 100;
    return NAN;
}

void print_status(const char* name, int status) {
    if (status == -1)
        std::printf("%s did not leave when told and was killed\n", name);
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::printf("%s left with status %d\n", name, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::printf("%s ended by signal %d\n", name, WTERMSIG(status));
}

// Gives the busy clock a CPU of its own and keeps the benchmark and kronlog (started after this)
// off it: a process woken on the CPU the busy loop holds waits for the scheduler to preempt
// the loop, a millisecond or more, and that would be the busy clock's cost charged to kronlog.
// Returns the CPU, or -1 if there is only one to run on.
int set_aside_cpu() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < 2)
        return -1;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine))
            last = cpu;
    CPU_CLR(last, &mine);
    if (::sched_setaffinity(0, sizeof mine, &mine) != 0)
        return -1;
    return last;
}

void pin_to(pid_t pid, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(pid, sizeof one, &one) != 0)
        std::fprintf(stderr, "bench_idle: cannot pin the busy clock to CPU %d\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = kronlog_binary(argc, argv);
    double seconds = min_window;
    int starts = 21;
    bool each = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--starts") == 0 && i + 1 < argc) {
            starts = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--each") == 0) {
            each = true;
        } else if (argv[i][0] != '-' && std::atof(argv[i]) > 0) {
            seconds = std::max(2.0, std::atof(argv[i]));
        } else {
            std::fprintf(stderr,
                         "usage: bench_idle [SECONDS] [--starts N] [--each] [--kronlog PATH]\n");
            return 2;
        }
    }
    // The benchmark's own wake-ups should not blur what it measures.
    prctl(PR_SET_TIMERSLACK, 1UL);

    std::printf("kronlog: %s\n", binary.c_str());
    std::fflush(stdout);

    // Start-up, in turn, after one start of each that is not counted: the first start also
    // reads the binaries and terminfo from the disk.
    std::vector<double> start_kronlog_ms, start_tiny_ms;
    for (int i = -1; i < starts; ++i) {
        const double k = time_start(binary, menu_shown, "5");
        const double t = time_start(TINY_CURSES_BINARY, tiny_shown, "q");
        if (i >= 0 && !std::isnan(k))
            start_kronlog_ms.push_back(k * 1000);
        if (i >= 0 && !std::isnan(t))
            start_tiny_ms.push_back(t * 1000);
    }

    // The watch: kronlog and the busy clock side by side.
    watched kron;
    watched busy;
    kron.name = "kronlog";
    busy.name = "the busy clock";
    kron.run.dir = make_run_dir();
    busy.run.dir = make_run_dir();
    const int busy_cpu = set_aside_cpu();
    start_program(kron.run, binary, nullptr);
    start_program(busy.run, BUSY_CLOCK_BINARY, nullptr);
    if (busy_cpu >= 0)
        pin_to(busy.run.pid, busy_cpu);
    const auto clock_on = [](const vt_screen& vt) {
        return vt_row(vt, 1).find(':', 49) != std::string::npos;
    };
    const bool kron_up = read_until(kron.run, [&] { return menu_shown(kron.run.screen); }, 10000);
    const bool busy_up = read_until(busy.run, [&] { return clock_on(busy.run.screen); }, 10000);
    if (!kron_up || !busy_up) {
        dump_screen(kron_up ? "the busy clock" : "kronlog",
                    kron_up ? busy.run.screen : kron.run.screen);
        send_keys(kron.run, "5");
        send_keys(busy.run, "q");
        finish_program(kron.run, 2000);
        finish_program(busy.run, 2000);
        remove_run_dir(kron.run);
        remove_run_dir(busy.run);
        return 2;
    }

    const char* settable = may_set_clock(kron.run.pid);
    watched* both[2] = {&kron, &busy};
    // The rest of the start-up's painting is let go by first: the watch is of the running clocks.
    for (const double settled = realtime_now() + 1; realtime_now() < settled;)
        for (watched* w : both)
            if (read_output(w->run, 10) < 0)
                break;
    const double t0 = realtime_now();
    for (watched* w : both) {
        w->cpu0 = cpu_of(w->run.pid);
        w->bytes0 = w->run.bytes;
    }
    const double t1 = t0 + seconds;
    for (double now = t0; now < t1; now = realtime_now()) {
        pollfd fds[2] = {{kron.run.master, POLLIN, 0}, {busy.run.master, POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(std::ceil((t1 - now) * 1000)));
        if (r < 0 && errno != EINTR)
            fail("poll");
        bool gone = false;
        for (int i = 0; i < 2 && r > 0; ++i) {
            if (!fds[i].revents)
                continue;
            double at = 0;
            const long n = read_output(both[i]->run, 0, &at);
            if (n < 0)
                gone = true;
            else if (n > 0)
                both[i]->shown.push_back({at, vt_row(both[i]->run.screen, 1).substr(49)});
        }
        if (gone)
            break;
    }
    const double t_end = realtime_now();
    for (watched* w : both)
        w->cpu1 = cpu_of(w->run.pid);
    const double wall = t_end - t0;

    send_keys(kron.run, "5");
    send_keys(busy.run, "q");
    const int kron_status = finish_program(kron.run, 5000);
    const int busy_status = finish_program(busy.run, 5000);
    remove_run_dir(kron.run);
    remove_run_dir(busy.run);
    for (watched* w : both)
        lateness(*w, t0, t_end);

    std::printf("may set the clock: %s\n", settable);
    std::printf("watched at the menu for %.3f s, beside a busy-loop clock", wall);
    if (seconds < min_window)
        std::printf(" (the targets are for a watch of at least %.0f s)", min_window);
    std::printf("\n");
    if (busy_cpu >= 0)
        std::printf("the busy clock on CPU %d alone; kronlog and the benchmark on the others\n",
                    busy_cpu);
    else
        std::printf("one CPU only: the busy clock shares it with kronlog and the benchmark\n");
    std::printf("\n");

    std::printf("%-40s %10s %12s %9s   %s\n", "", "kronlog", "busy clock", "ratio", "target");
    // The ratio is given where the two do the same work: the busy clock spends a core and
    // writes its whole line each second on purpose.
    const auto row = [](const char* what, double k, double b, const char* target, int decimals,
                        bool ratio = true) {
        std::printf("%-40s %10.*f %12.*f ", what, decimals, k, decimals, b);
        if (ratio)
            std::printf("%9.2f", k / b);
        else
            std::printf("%9s", "");
        std::printf(*target ? "   %s\n" : "\n", target);
    };
    if (kron.late_ms.empty() || busy.late_ms.empty()) {
        std::printf("new second on the terminal: no second was seen to change\n");
    } else {
        std::printf("new second on the terminal, after the true boundary:\n");
        row("  median (ms)", percentile(kron.late_ms, 0.5), percentile(busy.late_ms, 0.5),
            "kronlog within 10 % (ratio <= 1.10)", 3);
        row("  p99 (ms)", percentile(kron.late_ms, 0.99), percentile(busy.late_ms, 0.99),
            "kronlog within 10 % (ratio <= 1.10)", 3);
        row("  max (ms)", percentile(kron.late_ms, 1.0), percentile(busy.late_ms, 1.0), "", 3);
    }
    std::printf("%-40s %10zu %12zu\n", "  seconds measured", kron.late_ms.size(),
                busy.late_ms.size());
    for (const watched* w : both) {
        if (w->missed)
            std::printf("  %s: %d more seconds never showed\n", w->name, w->missed);
        const auto early = std::count_if(w->late_ms.begin(), w->late_ms.end(),
                                         [](double ms) { return ms < 0; });
        if (early)
            std::printf("  %s: %ld seconds showed before their boundary\n", w->name,
                        static_cast<long>(early));
    }
    if (each)
        for (const watched* w : both) {
            std::printf("  each second, %s (ms):", w->name);
            for (double ms : w->late_ms)
                std::printf(" %.3f", ms);
            std::printf("\n");
        }
    row("CPU (% of one core)", cpu_percent(kron, wall), cpu_percent(busy, wall),
        "kronlog < 0.05 %", 4, false);
    const auto bytes_per_s = [&](const watched& w) {
        return static_cast<double>(w.run.bytes - w.bytes0) / wall;
    };
    row("bytes to the terminal per second", bytes_per_s(kron), bytes_per_s(busy),
        "kronlog < 40 B/s", 1, false);
    if (kron.cpu0.ticks >= 0 && kron.cpu1.ticks >= 0)
        std::printf("  (kronlog's utime+stime: %lld ticks of %ld ms)\n",
                    kron.cpu1.ticks - kron.cpu0.ticks, 1000 / sysconf(_SC_CLK_TCK));
    print_status("kronlog", kron_status);
    print_status("the busy clock", busy_status);

    std::printf("\nstart-up to the painted screen, %d starts each, in turn:\n", starts);
    std::printf("%-40s %10s %12s %9s   %s\n", "", "kronlog", "tiny_curses", "ratio", "target");
    if (start_kronlog_ms.empty() || start_tiny_ms.empty()) {
        std::printf("  not measured: a program did not show its screen\n");
    } else {
        row("  median (ms)", percentile(start_kronlog_ms, 0.5), percentile(start_tiny_ms, 0.5),
            "kronlog within 10 % (ratio <= 1.10)", 3);
        row("  fastest (ms)", percentile(start_kronlog_ms, 0), percentile(start_tiny_ms, 0), "", 3);
        row("  slowest (ms)", percentile(start_kronlog_ms, 1.0), percentile(start_tiny_ms, 1.0), "",
            3);
    }
    std::printf("  kronlog: to the menu with the clock drawn; tiny_curses: to its one line\n");
    return 0;
}
