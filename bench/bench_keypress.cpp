// How late after a key press kronlog's Accuracy dialogue reads the clock.
//
//     bench_keypress [--runs N] [--kronlog PATH]
//
// Each run starts kronlog with a mark exactly one day before a whole second S, types S as the
// reference and sends a key at S + d ms. With one day between mark and reference the seconds
// per day figure is the reading minus S, truncated to hundredths, so it stays 0.00 while d plus
// the reading's own delay is under 10 ms. The largest d that stays in the same hundredth in
// every run, with every smaller d doing so too, bounds that delay. A run whose key the
// benchmark itself sent late is made again. Runs go one after another: two at once would
// disturb each other.
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "pty_run.hpp"

using namespace kronlog::bench;

namespace {

constexpr int delays = 10;          // d = 0 .. 9 ms
constexpr double typing_lead = 0.3; // at least this long to start typing before S
constexpr int attempts = 5;         // tries at one run before it counts as failed

// A key sent later than this after S + d did not test the delay d: the run is made again.
constexpr double send_tolerance = 0.0005;

enum class outcome { done, late, sent_late, failed };

struct run_result {
    outcome what = outcome::failed;
    long hundredths = 0;     // the figure shown, in hundredths of a second
    double send_late = 0;    // how long after S + d the key actually went, in seconds
    double typing = 0;       // from the menu to the prompt for the key, in seconds
    std::string why;
};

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

void write_mark(const std::string& dir, time_t s) {
    const time_t m = s - 86400;
    std::ofstream f(dir + "/kronlog.dat", std::ios::binary);
    f << fields(m, "%d %d %d 0", false) << "\r\n" << fields(m, "%d %d %d", true);
    if (!f.flush())
        fail("cannot write the mark file");
}

std::string screen_dump(const vt_screen& vt) {
    std::string out;
    for (int r = 1; r <= vt_rows; ++r)
        out += "  |" + vt_row(vt, r) + "|\n";
    return out;
}

run_result one_run(const std::string& binary, int d) {
    run_result res;
    kronlog_run run;
    run.dir = make_run_dir();
    const auto give_up = [&](const char* why) {
        res.what = outcome::failed;
        res.why = std::string(why) + "; the screen showed:\n" + screen_dump(run.screen);
        finish_kronlog(run, 1000);
        return res;
    };
    // The figures are worked out in UTC, so kronlog runs in it too.
    start_kronlog(run, binary, "UTC");
    if (!read_until(run, [&] { return menu_shown(run.screen); }, 10000))
        return give_up("the menu did not appear");

    const double menu_at = realtime_now();
    const auto s = static_cast<time_t>(std::ceil(menu_at + typing_lead));
    write_mark(run.dir, s);

    send_keys(run, "4");
    if (!read_until(run, [&] { return vt_has(run.screen, 13, 20, "Current time: "); }, 5000))
        return give_up("no prompt for the time");
    send_keys(run, fields(s, "%02d:%02d:%02d", false) + "\r");
    if (!read_until(run, [&] { return vt_has(run.screen, 14, 20, "Current date: "); }, 5000))
        return give_up("no prompt for the date");
    send_keys(run, fields(s, "%d/%d/%d", true) + "\r");
    static const char prompt[] = "Press any key when the time you entered strikes...";
    if (!read_until(run, [&] { return vt_has(run.screen, 16, 20, prompt); }, 5000))
        return give_up("no prompt for the key");
    const double prompt_at = realtime_now();
    res.typing = prompt_at - menu_at;

    const timespec key_at{s, d * 1'000'000L};
    const double target = static_cast<double>(s) + d / 1000.0;
    if (prompt_at > target - 0.005) {
        // Too close to S to be sure kronlog is already waiting for the key.
        send_keys(run, "k");
        read_until(run, [&] { return false; }, 200);
        send_keys(run, "k5");
        finish_kronlog(run, 5000);
        res.what = outcome::late;
        return res;
    }
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &key_at, nullptr) == EINTR) {
    }
    const double sent = realtime_now();
    send_keys(run, "k");
    res.send_late = sent - target;

    // Row 18 may arrive in one read and row 19 in the next: wait for the figure itself.
    const auto answered = [&] {
        return vt_row(run.screen, 19).find("seconds per day") != std::string::npos;
    };
    if (!read_until(run, answered, 5000))
        return give_up("no seconds per day line after the key");
    double acd = 0;
    if (std::sscanf(vt_row(run.screen, 19).c_str() + 40, "%lf seconds per day", &acd) != 1)
        return give_up("no seconds per day figure");
    res.hundredths = std::lround(acd * 100);
    res.what = res.send_late > send_tolerance ? outcome::sent_late : outcome::done;

    send_keys(run, "k5");
    if (finish_kronlog(run, 5000) == -1)
        std::fprintf(stderr, "bench_keypress: kronlog did not leave after '5' and was killed\n");
    return res;
}

double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = kronlog_binary(argc, argv);
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_keypress [--runs N] [--kronlog PATH]\n");
            return 2;
        }
    }
    // The benchmark's own wake-up at S + d should be as exact as the kernel allows.
    prctl(PR_SET_TIMERSLACK, 1UL);

    std::printf("kronlog key-to-reading delay: %s\n", binary.c_str());
    std::printf("%d runs for each send delay d of 0 to %d ms, taken in turn, one at a time\n\n",
                runs, delays - 1);
    std::fflush(stdout);

    const double start = monotonic_now();
    std::vector<std::vector<long>> shown(delays);
    // For the runs whose reading left the hundredth: d and how late the benchmark sent the key,
    // to tell its own lateness from kronlog's.
    std::vector<std::pair<int, double>> misses;
    std::vector<double> send_late;
    std::vector<double> typing;
    int failed = 0;
    int retried = 0;
    int sent_late = 0;
    for (int round = 0; round < runs; ++round)
        for (int d = 0; d < delays; ++d) {
            for (int attempt = 0; attempt < attempts; ++attempt) {
                const run_result r = one_run(binary, d);
                if (r.what == outcome::done) {
                    shown[d].push_back(r.hundredths);
                    if (r.hundredths != 0)
                        misses.emplace_back(d, r.send_late);
                    send_late.push_back(r.send_late);
                    typing.push_back(r.typing);
                    break;
                }
                ++retried;
                if (r.what == outcome::sent_late)
                    ++sent_late;
                if (r.what == outcome::failed)
                    std::fprintf(stderr, "bench_keypress: d = %d ms: %s\n", d, r.why.c_str());
                if (attempt + 1 == attempts)
                    ++failed;
            }
        }
    const double took = monotonic_now() - start;

    std::printf(" d/ms  same hundredth  figures shown (seconds per day: count)\n");
    // A delay counts only if it and every smaller one kept all their readings: a miss at a
    // smaller delay shows a key-to-reading delay that a lucky larger one would hide.
    int d_max = -1;
    int d_any = -1;  // the largest delay that kept all its readings, whatever came below it
    for (int d = 0; d < delays; ++d) {
        const auto& v = shown[d];
        const auto same = std::count(v.begin(), v.end(), 0L);
        std::map<long, int> counts;
        for (long h : v)
            ++counts[h];
        std::printf("  %d     %3ld of %-3zu     ", d, static_cast<long>(same), v.size());
        for (const auto& [h, n] : counts)
            std::printf(" %+.2f: %d", static_cast<double>(h) / 100, n);
        std::printf("\n");
        const bool all = static_cast<int>(v.size()) == runs && same == static_cast<long>(runs);
        if (all) {
            d_any = d;
            if (d_max == d - 1)
                d_max = d;
        }
    }
    std::printf("\n");
    if (d_max < 0) {
        std::printf("no send delay from 0 up kept every reading in the same hundredth: the "
                    "key-to-reading delay reached 10 ms   target < 1 ms\n");
    } else {
        std::printf("largest send delay with every reading in the same hundredth (and at every "
                    "smaller delay): d_max = %d ms\n",
                    d_max);
        std::printf("key-to-reading delay < %d ms   target < 1 ms\n", delays - d_max);
    }
    if (d_any > d_max)
        std::printf("(d = %d ms kept all its readings too, but a smaller delay did not)\n", d_any);
    const double latest =
        send_late.empty() ? NAN : *std::max_element(send_late.begin(), send_late.end());
    std::printf("\nthe benchmark's own lateness sending the key, runs counted: median %.1f us, "
                "max %.1f us\n",
                median(send_late) * 1e6, latest * 1e6);
    for (const auto& [d, late] : misses)
        std::printf("  a reading left the hundredth at d = %d ms; that key went %.1f us late\n", d,
                    late * 1e6);
    std::printf("from the menu to the prompt for the key: median %.1f ms\n", median(typing) * 1e3);
    if (retried)
        std::printf("runs made again: %d, %d of them because the benchmark sent the key over "
                    "%.1f ms late (%d given up)\n",
                    retried, sent_late, send_tolerance * 1e3, failed);
    std::printf("total time: %.1f s\n", took);
    return 0;
}
