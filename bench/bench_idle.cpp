// How much kronlog costs while it sits at the menu showing the time, and how promptly each new
// second reaches the terminal.
//
//     bench_idle [SECONDS] [--kronlog PATH]
//
// Watches for SECONDS (at least and by default 10) after the menu appears.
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
#include <string>
#include <vector>

#include "pty_run.hpp"

using namespace kronlog::bench;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = kronlog_binary(argc, argv);
    double seconds = 10;
    if (argc > 1)
        seconds = std::max(10.0, std::atof(argv[1]));
    // The benchmark's own wake-ups should not blur what it measures.
    prctl(PR_SET_TIMERSLACK, 1UL);

    kronlog_run run;
    run.dir = make_run_dir();
    start_kronlog(run, binary, nullptr);
    if (!read_until(run, [&] { return menu_shown(run.screen); }, 10000)) {
        std::fprintf(stderr, "bench_idle: the menu did not appear; the screen showed:\n");
        for (int r = 1; r <= vt_rows; ++r)
            std::fprintf(stderr, "  |%s|\n", vt_row(run.screen, r).c_str());
        finish_kronlog(run, 2000);
        return 2;
    }

    // Each read, its time and the clock text on the screen after it.
    struct sample {
        double at;
        std::string clock;
    };
    std::vector<sample> shown;
    const char* settable = may_set_clock(run.pid);
    const double t0 = realtime_now();
    const cpu_use cpu0 = cpu_of(run.pid);
    const long long bytes0 = run.bytes;
    const double t1 = t0 + seconds;
    for (double now = t0; now < t1; now = realtime_now()) {
        double at = 0;
        const long n = read_output(run, static_cast<int>(std::ceil((t1 - now) * 1000)), &at);
        if (n < 0)
            break;
        if (n > 0)
            shown.push_back({at, vt_row(run.screen, 1).substr(49)});
    }
    const double t_end = realtime_now();
    const cpu_use cpu1 = cpu_of(run.pid);
    const long long bytes = run.bytes - bytes0;
    const double wall = t_end - t0;

    // Every true second boundary in the window that left time to see its change before the end:
    // 100 ms, twenty times the figure aimed at.
    std::vector<double> late_ms;
    int missed = 0;
    for (auto b = static_cast<time_t>(std::ceil(t0)); static_cast<double>(b) + 0.1 <= t_end; ++b) {
        const std::string want = clock_text(b);
        const auto hit = std::find_if(shown.begin(), shown.end(), [&](const sample& s) {
            return s.at >= static_cast<double>(b) && s.clock.find(want) != std::string::npos;
        });
        if (hit == shown.end())
            ++missed;
        else
            late_ms.push_back((hit->at - static_cast<double>(b)) * 1000);
    }

    send_keys(run, "5");
    const int status = finish_kronlog(run, 5000);

    const long tick = sysconf(_SC_CLK_TCK);
    std::printf("kronlog idle at the menu: %s\n", binary.c_str());
    std::printf("may set the clock: %s\n", settable);
    std::printf("window: %.3f s of wall time after the menu appeared\n\n", wall);
    if (cpu0.ticks >= 0 && cpu1.ticks >= 0) {
        const double cpu_s =
            static_cast<double>(cpu1.ticks - cpu0.ticks) / static_cast<double>(tick);
        std::printf("CPU time per wall second:   %8.3f %% of one core  (utime+stime %lld ticks of "
                    "%ld ms)   target < 0.5 %%\n",
                    cpu_s / wall * 100, cpu1.ticks - cpu0.ticks, 1000 / tick);
    } else {
        std::printf("CPU time per wall second:   not readable from /proc\n");
    }
    if (cpu0.run_ns >= 0 && cpu1.run_ns >= 0)
        std::printf("  on a CPU (schedstat):     %8.4f %% of one core  (%.3f ms in all)\n",
                    static_cast<double>(cpu1.run_ns - cpu0.run_ns) / 1e9 / wall * 100,
                    static_cast<double>(cpu1.run_ns - cpu0.run_ns) / 1e6);
    std::printf("bytes to the terminal:      %8.1f bytes/s  (%lld bytes)   target < 100 bytes/s\n",
                static_cast<double>(bytes) / wall, bytes);
    std::printf("new second on the terminal, after the true boundary:\n");
    if (late_ms.empty()) {
        std::printf("  no second was seen to change\n");
    } else {
        std::printf("  median %8.3f ms\n", percentile(late_ms, 0.5));
        std::printf("  p99    %8.3f ms   target < 5 ms\n", percentile(late_ms, 0.99));
        std::printf("  max    %8.3f ms\n", percentile(late_ms, 1.0));
    }
    std::printf("seconds measured: %zu", late_ms.size());
    if (missed)
        std::printf("  (%d more never showed their second)", missed);
    std::printf("\n");
    if (status == -1)
        std::printf("kronlog did not leave after '5' and was killed\n");
    else if (WIFEXITED(status))
        std::printf("kronlog left after '5' with status %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::printf("kronlog ended by signal %d\n", WTERMSIG(status));
    return 0;
}
