// bench_history: kronlog --history --all over logs of 10^4, 10^5 and 10^6 lines written as
// kronlog writes them (a mark every 10^4 lines, the rest measurements), beside wc -l and an awk
// that splits every field of the same file, in the same run. Prints the wall time and peak
// memory of each, and the time of --history alone, the last mark's stretch; each figure on any
// processor the machine gives and, beside it, pinned to one processor with taskset -c. The files
// are made under /tmp and removed afterwards. A last log of 10^6 lines has figures that differ
// from line to line as a real log's do, which leaves the reader less to pass over as repeated.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/logfile.hpp"

namespace {

using namespace kronlog;

struct figures {
    double seconds;
    long max_rss_kb;
};

// Runs argv in dir with standard output to /dev/null; its wall time and peak resident memory.
figures run(const std::string& dir, const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "bench_history: %s ended with status %d\n", args[0].c_str(), status);
    return {s, ru.ru_maxrss};
}

// The best of three runs: the others are the machine's noise.
figures best(const std::string& dir, const std::vector<std::string>& args) {
    figures b = run(dir, args);
    for (int i = 0; i < 2; ++i) {
        const figures f = run(dir, args);
        if (f.seconds < b.seconds)
            b = f;
    }
    return b;
}

// Writes a log of lines lines; its size in bytes. Varied, the figures of each measurement differ
// from the line before's as a real log's do: the reference and the clock's reading, the rate and
// its bound, the step (the realtime clock against the boot-time one, read to the nanosecond) and
// the clock state's offsets. Otherwise only the reading and the offset do, and the reader's memo
// of repeated fields has the most to pass over.
std::uintmax_t make_log(const std::string& path, long lines, bool varied) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    // The kernel's status of a clock no time service steers (STA_UNSYNC): with STA_PLL, every
    // point would read as steered, and the history flag each row.
    const clock_state state{"189af3ad-b327-4285-ab77-24da558ce6a5", 1766390000123456789LL,
                            1234567890LL, 10000, -104296, 100, 0x40, false};
    mark_record mark{};
    timespec marked{};
    for (long i = 0; i < lines; ++i) {
        const long long at = 1766390000LL + i * 3600;
        if (i % 10000 == 0) {
            marked = {static_cast<time_t>(at), 375000000};
            mark = {static_cast<std::int32_t>(i / 10000 % 24), 5, 9, 37, 7, 3, 1990};
            std::fprintf(f, "%s\r\n", format_mark_line(mark, marked, state).c_str());
            continue;
        }
        measurement m{};
        m.mark = mark;
        m.reference = {12, 0, 0, 0, 4, 10, 1990};
        const auto n = [&](long k) { return static_cast<std::int32_t>(i % k); };
        if (varied)
            m.reference = {n(24), n(60), n(60), 0, 4, 1 + n(28), 1990};
        m.at = {static_cast<time_t>(at), 123456789};
        m.reading = {12, 0, 5, 50, 4, 10, 1990};
        if (varied)
            m.reading = {n(24), n(60), 5 + n(50), n(100), 4, 1 + n(28), 1990};
        m.exact = {550 + i % 7, (at - marked.tv_sec) * 100, true, 1.591435, 0.040921};
        m.ahead = static_cast<double>(m.exact.ahead) / 100;
        m.elapsed = static_cast<double>(m.exact.elapsed) / 100;
        m.figures = {true, true, 164062.25, 0.1375, 5.5};
        m.fix = {correction_status::ok, 10000, -104296};
        m.checks = {true, false, false, false, 0, false, 0, false, false, false};
        m.state = state;
        if (varied) {
            m.exact.ppm += n(97) * 1e-6;
            m.exact.bound += n(89) * 1e-6;
            m.figures = {true, true, 164062.25 + n(83), 0.1375 + n(79) * 1e-6, 5.5 + n(73) * 1e-6};
            m.checks.step = n(200) - 100;
            m.state.rt_boot += n(120) - 60;
            m.state.boot_mono += n(40) - 20;
        }
        std::fprintf(f, "%s\r\n", format_measure_line(m).c_str());
    }
    std::fclose(f);
    // The last mark in the mark file, for --history alone.
    const std::string dat = std::filesystem::path(path).replace_filename(mark_file_name);
    std::FILE* m = std::fopen(dat.c_str(), "w");
    std::fprintf(m, "%d %d %d %d\r\n%d %d %d", mark.th0, mark.tm0, mark.ts0, mark.ths0, mark.tmo0,
                 mark.td0, mark.ty0);
    std::fclose(m);
    return std::filesystem::file_size(path);
}

// The last processor this process may run on: the one the pinned runs are given.
int last_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int cpu = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cpu = i;
    return cpu;
}

// A figure on any processor and pinned to one.
struct pair {
    figures free;
    figures pinned;
};

pair both(const std::string& dir, const std::vector<std::string>& args, int cpu) {
    std::vector<std::string> pinned{"taskset", "-c", std::to_string(cpu)};
    pinned.insert(pinned.end(), args.begin(), args.end());
    return {best(dir, args), best(dir, pinned)};
}

}  // namespace

int main() {
    char dir_template[] = "/tmp/bench_history.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("bench_history: mkdtemp");
        return 1;
    }
    const int cpu = last_cpu();
    const std::string log = std::string(dir) + "/" + log_file_name;
    const std::vector<std::string> kronlog{"setpriv", "--bounding-set=-sys_time",
                                           "--inh-caps=-sys_time", KRONLOG_BINARY, "--history"};
    std::printf("bench_history: kronlog --history --all >/dev/null over logs as kronlog writes "
                "them; each figure on any processor / pinned to processor %d\n",
                cpu);
    std::printf("rows marked v: a log whose figures vary line to line, as a real one's do\n");
    std::printf("%9s %10s | %13s %6s | %13s | %13s | %11s %11s | %11s | %13s %11s\n", "lines",
                "bytes", "--all s", "RSS MB", "wc -l s", "awk NF s", "x wc -l", "x awk",
                "us a line", "1 mark s", "x wc -l");
    double pinned_wc = 0, pinned_awk = 0, pinned_one = 0, first_us = 0, last_us = 0;
    double varied_wc = 0, varied_awk = 0, varied_one = 0;
    long rss_at_most = 0;
    const struct {
        long lines;
        bool varied;
    } logs[] = {{10000, false}, {100000, false}, {1000000, false}, {1000000, true}};
    for (const auto [lines, varied] : logs) {
        const std::uintmax_t bytes = make_log(log, lines, varied);
        // Read once, so that every program finds the file in the page cache.
        run(dir, {"wc", "-l", log});
        std::vector<std::string> all = kronlog;
        all.push_back("--all");
        const pair k = both(dir, all, cpu);
        const pair one = both(dir, kronlog, cpu);
        const pair w = both(dir, {"wc", "-l", log}, cpu);
        const pair a = both(dir, {"awk", "{n += NF} END {print n}", log}, cpu);
        const auto ratio = [](const figures& x, const figures& y) { return x.seconds / y.seconds; };
        const auto us = [&](const figures& x) { return x.seconds / lines * 1e6; };
        std::printf("%8ld%c %10ju | %6.3f/%6.3f %6.1f | %6.3f/%6.3f | %6.3f/%6.3f | %5.2f/%5.2f "
                    "%5.2f/%5.2f | %5.3f/%5.3f | %6.3f/%6.3f %5.2f/%5.2f\n",
                    lines, varied ? 'v' : ' ', bytes, k.free.seconds, k.pinned.seconds,
                    std::max(k.free.max_rss_kb, k.pinned.max_rss_kb) / 1024.0, w.free.seconds,
                    w.pinned.seconds, a.free.seconds, a.pinned.seconds, ratio(k.free, w.free),
                    ratio(k.pinned, w.pinned), ratio(k.free, a.free), ratio(k.pinned, a.pinned),
                    us(k.free), us(k.pinned), one.free.seconds, one.pinned.seconds,
                    ratio(one.free, w.free), ratio(one.pinned, w.pinned));
        if (varied) {
            varied_wc = ratio(k.pinned, w.pinned);
            varied_awk = ratio(k.pinned, a.pinned);
            varied_one = ratio(one.pinned, w.pinned);
        } else {
            pinned_wc = ratio(k.pinned, w.pinned);
            pinned_awk = ratio(k.pinned, a.pinned);
            pinned_one = ratio(one.pinned, w.pinned);
            (lines == 10000L ? first_us : last_us) = us(k.pinned);
        }
        rss_at_most = std::max({rss_at_most, k.free.max_rss_kb, k.pinned.max_rss_kb,
                                one.free.max_rss_kb, one.pinned.max_rss_kb});
        std::filesystem::remove(log);
        std::filesystem::remove(std::filesystem::path(log).replace_filename(mark_file_name));
    }
    std::filesystem::remove_all(dir);
    std::printf("targets pinned, at 10^6 lines: --all no slower than awk (%.2f x awk), under 8 x "
                "wc -l (%.2f); --history under 2.5 x wc -l (%.2f); under 20 MB of RSS (%.1f MB); "
                "the time a line no greater at 10^6 than at 10^4 (%.3f us, %.3f us)\n",
                pinned_awk, pinned_wc, pinned_one, rss_at_most / 1024.0, last_us, first_us);
    std::printf("the varied log, pinned: --all %.2f x awk, %.2f x wc -l; --history %.2f x wc -l\n",
                varied_awk, varied_wc, varied_one);
    return 0;
}
