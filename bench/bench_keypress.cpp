// How late after a key press kronlog's Accuracy dialogue reads the clock, for a printable key
// and for keys that begin with Escape.
//
//     bench_keypress [--runs N] [--kronlog PATH]
//     bench_keypress --read-log FILE
//
// Each run starts kronlog with a mark exactly one day before a whole second S, types S as the
// reference and sends the strike key at S + d ms. With one day between mark and reference the
// seconds per day figure is the reading minus S, truncated to hundredths, so it stays 0.00 while
// d plus the reading's own delay is under 10 ms. The largest d that stays in the same hundredth
// in every run, with every smaller d doing so too, bounds that delay. N runs (2 by default) are
// made for each strike key and each d of 0 to 9 ms, a second each; a run whose key the benchmark
// itself sent late is made again. Runs go one after another: two at once would disturb each
// other.
//
// After each run the benchmark reads kronlog's own reading of the strike from the last line of
// kronlog.log, a `measure` line with the field reading=SECONDS.NANOSECONDS, and reports the time
// from sending the key to that reading, next to the same time through a bare pseudo-terminal:
// a tiny program that reads the clock when a byte arrives, measured between the runs. With
// --read-log the benchmark only reads FILE as it would read kronlog.log and says what it found.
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
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pty_run.hpp"

using namespace kronlog::bench;

namespace {

constexpr int delays = 10;          // d = 0 .. 9 ms
constexpr double typing_lead = 0.3; // at least this long to start typing before S
constexpr int attempts = 5;         // tries at one run before it counts as failed
constexpr int echoes_per_run = 10;  // bare round trips made after each run

// A key sent later than this after S + d did not test the delay d: the run is made again.
constexpr double send_tolerance = 0.0005;

struct strike_key {
    const char* name;
    const char* bytes;
};

constexpr strike_key strike_keys[] = {
    {"printable k", "k"},
    {"Escape", "\033"},
    {"Right, ESC [ C", "\033[C"},
    {"Alt+x, ESC x", "\033x"},
};
constexpr int key_count = sizeof strike_keys / sizeof strike_keys[0];

enum class outcome { done, late, sent_late, failed };

struct run_result {
    outcome what = outcome::failed;
    long hundredths = 0;     // the figure shown, in hundredths of a second
    bool stayed = false;     // the results were still on the screen a moment later
    double send_late = 0;    // how long after S + d the key actually went, in seconds
    double typing = 0;       // from the menu to the prompt for the key, in seconds
    std::optional<long long> reading_us;  // from sending the key to kronlog's logged reading
    std::string no_reading;  // why there was none
    std::string why;
};

// SECONDS.NANOSECONDS (up to nine digits after the point) in nanoseconds; empty if it is not.
std::optional<long long> seconds_ns(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view frac =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view s, std::size_t most) {
        return !s.empty() && s.size() <= most && std::all_of(s.begin(), s.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
    };
    if (!digits(whole, 12) || (point != std::string_view::npos && !digits(frac, 9)))
        return std::nullopt;
    long long ns = std::stoll(std::string(whole)) * 1'000'000'000LL;
    long long scale = 100'000'000;
    for (char c : frac) {
        ns += (c - '0') * scale;
        scale /= 10;
    }
    return ns;
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

// The reading of a `measure` line of kronlog.log, in nanoseconds since the epoch: the field
// reading=SECONDS.NANOSECONDS. Empty if the line is not a measure line or the field is missing
// or not such a number; *why then says which.
std::optional<long long> measure_reading_ns(std::string_view line, std::string* why) {
    line = trimmed(line);
    if (line.rfind("measure ", 0) != 0) {
        *why = "the last line of kronlog.log is no measure line";
        return std::nullopt;
    }
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view field = line.substr(at, end - at);
        if (field.rfind("reading=", 0) == 0) {
            if (const auto ns = seconds_ns(field.substr(8)))
                return ns;
            *why = "the measure line's reading is not SECONDS.NANOSECONDS";
            return std::nullopt;
        }
        at = end + 1;
    }
    *why = "the measure line has no reading=";
    return std::nullopt;
}

// The reading on the last line of the log at path.
std::optional<long long> last_reading_ns(const std::string& path, std::string* why) {
    std::ifstream log(path, std::ios::binary);
    if (!log) {
        *why = "no kronlog.log";
        return std::nullopt;
    }
    std::string last;
    for (std::string line; std::getline(log, line);)
        if (line.find_first_not_of(" \r") != std::string::npos)
            last = line;
    if (last.empty()) {
        *why = "kronlog.log is empty";
        return std::nullopt;
    }
    return measure_reading_ns(last, why);
}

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

// Waits until CLOCK_REALTIME reaches at_ns and returns the time then, a microsecond or so after
// it: a sleep wakes a tenth of a millisecond late or more, so the sleep ends early and the rest
// is spun.
long long wait_until(long long at_ns) {
    const long long wake = at_ns - 500'000;
    const timespec until{static_cast<time_t>(wake / 1'000'000'000), wake % 1'000'000'000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    long long now = realtime_ns();
    while (now < at_ns)
        now = realtime_ns();
    return now;
}

// Ends kronlog with a key for the results (if they are still up) and 5 at the menu, once the
// menu is back: keys typed before it returns are dropped.
int leave(pty_run& run) {
    send_keys(run, "k");
    read_until(
        run,
        [&] {
            return menu_shown(run.screen) &&
                   vt_row(run.screen, 16).find_first_not_of(' ') == std::string::npos;
        },
        2000);
    send_keys(run, "5");
    const int status = finish_program(run, 5000);
    if (status == -1)
        std::fprintf(stderr, "bench_keypress: kronlog did not leave after '5' and was killed\n");
    return status;
}

run_result one_run(const std::string& binary, const strike_key& key, int d) {
    run_result res;
    pty_run run;
    run.dir = make_run_dir();
    const auto give_up = [&](const char* why) {
        res.what = outcome::failed;
        res.why = std::string(why) + "; the screen showed:\n" + screen_dump(run.screen);
        finish_program(run, 1000);
        remove_run_dir(run);
        return res;
    };
    // The figures are worked out in UTC, so kronlog runs in it too.
    start_program(run, binary, "UTC");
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

    const long long key_at = s * 1'000'000'000LL + d * 1'000'000LL;
    const double target = static_cast<double>(s) + d / 1000.0;
    if (prompt_at > target - 0.005) {
        // Too close to S to be sure kronlog is already waiting for the key.
        send_keys(run, "k");
        read_until(run, [&] { return false; }, 200);
        leave(run);
        remove_run_dir(run);
        res.what = outcome::late;
        return res;
    }
    const long long sent_ns = wait_until(key_at);
    send_keys(run, key.bytes);
    res.send_late = static_cast<double>(sent_ns - key_at) * 1e-9;

    // Row 18 may arrive in one read and row 19 in the next: wait for the figure itself. The rest
    // of an escape sequence may take the results away at once, so the figure is looked for
    // after every byte.
    std::string figure;
    const auto answered = [&] {
        const std::string row = vt_row(run.screen, 19);
        if (row.find("seconds per day") == std::string::npos)
            return false;
        figure = row;
        return true;
    };
    if (!read_until_seen(run, answered, 5000))
        return give_up("no seconds per day line after the key");
    double acd = 0;
    if (std::sscanf(figure.c_str() + 40, "%lf seconds per day", &acd) != 1)
        return give_up("no seconds per day figure");
    res.hundredths = std::lround(acd * 100);
    res.what = res.send_late > send_tolerance ? outcome::sent_late : outcome::done;
    // A moment for any key that was taken twice to show it.
    read_until(run, [] { return false; }, 30);
    res.stayed = vt_row(run.screen, 19).find("seconds per day") != std::string::npos;

    // kronlog has written all it will write once it has gone.
    leave(run);
    if (const auto ns = last_reading_ns(run.dir + "/kronlog.log", &res.no_reading))
        res.reading_us = (*ns - sent_ns) / 1000;
    remove_run_dir(run);
    return res;
}

// The bare pseudo-terminal: from sending a byte to the echo's clock reading at its arrival, and
// to the echo back at the benchmark, in microseconds.
struct echo_trip {
    double one_way_us;
    double round_trip_us;
};

std::optional<echo_trip> echo_once(pty_run& echo) {
    const long long sent = realtime_ns();
    send_keys(echo, "e");
    std::string text;
    long long back = 0;
    while (text.find('\n') == std::string::npos) {
        char buf[256];
        const long n = read_raw(echo, 1000, buf, sizeof buf);
        back = realtime_ns();
        if (n <= 0)
            return std::nullopt;
        text.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = seconds_ns(trimmed(std::string_view(text).substr(0, text.find('\n'))));
    if (!at)
        return std::nullopt;
    return echo_trip{static_cast<double>(*at - sent) / 1000,
                     static_cast<double>(back - sent) / 1000};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // Nearest rank: the smallest value with at least p of the values at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

int read_log_only(const char* path) {
    std::string why;
    if (const auto ns = last_reading_ns(path, &why)) {
        std::printf("reading %lld.%09lld\n", *ns / 1'000'000'000, *ns % 1'000'000'000);
        return 0;
    }
    std::printf("no reading: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read-log") == 0)
        return read_log_only(argv[2]);
    const std::string binary = kronlog_binary(argc, argv);
    int runs = 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_keypress [--runs N] [--kronlog PATH]\n"
                                 "       bench_keypress --read-log FILE\n");
            return 2;
        }
    }
    // The benchmark's own wake-up before S + d should be as exact as the kernel allows.
    prctl(PR_SET_TIMERSLACK, 1UL);

    std::printf("kronlog key-to-reading delay: %s\n", binary.c_str());
    std::printf("%d runs for each strike key and each send delay d of 0 to %d ms, taken in turn, "
                "one at a time (about %d s)\n\n",
                runs, delays - 1, runs * delays * key_count);
    std::fflush(stdout);

    pty_run echo;
    echo.dir = make_run_dir();
    start_program(echo, PTY_ECHO_BINARY, nullptr);
    std::vector<double> echo_one_way;
    std::vector<double> echo_round;
    int echo_lost = 0;

    struct per_key {
        std::vector<long> shown[delays];
        int stayed = 0;
        int done = 0;
        std::vector<double> reading_us;
        std::map<std::string, int> no_reading;
        // How late the benchmark sent the keys whose reading left the hundredth, to tell its own
        // lateness from kronlog's.
        double latest_miss = 0;
    };
    per_key keys[key_count];
    const double start = monotonic_now();
    std::vector<double> send_late;
    std::vector<double> typing;
    int failed = 0;
    int retried = 0;
    int sent_late = 0;
    for (int round = 0; round < runs; ++round)
        for (int d = 0; d < delays; ++d)
            for (int k = 0; k < key_count; ++k) {
                for (int attempt = 0; attempt < attempts; ++attempt) {
                    const run_result r = one_run(binary, strike_keys[k], d);
                    if (r.what == outcome::done) {
                        per_key& pk = keys[k];
                        pk.shown[d].push_back(r.hundredths);
                        ++pk.done;
                        pk.stayed += r.stayed;
                        if (r.reading_us)
                            pk.reading_us.push_back(static_cast<double>(*r.reading_us));
                        else
                            ++pk.no_reading[r.no_reading];
                        if (r.hundredths != 0)
                            pk.latest_miss = std::max(pk.latest_miss, r.send_late);
                        send_late.push_back(r.send_late);
                        typing.push_back(r.typing);
                        break;
                    }
                    ++retried;
                    if (r.what == outcome::sent_late)
                        ++sent_late;
                    if (r.what == outcome::failed)
                        std::fprintf(stderr, "bench_keypress: %s, d = %d ms: %s\n",
                                     strike_keys[k].name, d, r.why.c_str());
                    if (attempt + 1 == attempts)
                        ++failed;
                }
                // The bare terminal in the same minutes, while kronlog is not running: the
                // echo waits a while between bytes, as kronlog waits for the strike.
                for (int e = 0; e < echoes_per_run; ++e) {
                    const timespec pause{0, 10'000'000};
                    nanosleep(&pause, nullptr);
                    if (const auto trip = echo_once(echo)) {
                        echo_one_way.push_back(trip->one_way_us);
                        echo_round.push_back(trip->round_trip_us);
                    } else {
                        ++echo_lost;
                    }
                }
            }
    const double took = monotonic_now() - start;
    send_keys(echo, "q");
    finish_program(echo, 2000);
    remove_run_dir(echo);

    // A delay counts only if it and every smaller one kept all their readings: a miss at a
    // smaller delay shows a key-to-reading delay that a lucky larger one would hide.
    std::printf("readings in the same hundredth, of the runs, at each send delay d:\n");
    std::printf("%-16s", "strike key");
    for (int d = 0; d < delays; ++d)
        std::printf("  d=%d ", d);
    std::printf("  largest d   results stayed up\n");
    for (int k = 0; k < key_count; ++k) {
        const per_key& pk = keys[k];
        std::printf("%-16s", strike_keys[k].name);
        int d_max = -1;
        for (int d = 0; d < delays; ++d) {
            const auto& v = pk.shown[d];
            const auto same = std::count(v.begin(), v.end(), 0L);
            std::printf(" %2ld/%-2zu", static_cast<long>(same), v.size());
            if (d_max == d - 1 && static_cast<int>(v.size()) == runs && same == runs)
                d_max = d;
        }
        if (d_max < 0)
            std::printf("   %-9s", "none");
        else
            std::printf("   %d ms     ", d_max);
        std::printf("   %d of %d\n", pk.stayed, pk.done);
    }
    std::printf("(largest d: the largest send delay that, with every smaller one, kept every "
                "reading in the same hundredth; all keys should agree)\n");
    std::printf("figures shown that left the hundredth (seconds per day: count):\n");
    bool any_left = false;
    for (int k = 0; k < key_count; ++k) {
        std::map<long, int> counts;
        for (const auto& v : keys[k].shown)
            for (long h : v)
                if (h != 0)
                    ++counts[h];
        if (counts.empty())
            continue;
        any_left = true;
        std::printf("  %-16s", strike_keys[k].name);
        for (const auto& [h, n] : counts)
            std::printf(" %+.2f: %d", static_cast<double>(h) / 100, n);
        std::printf("   (those keys went at most %.1f us late)\n", keys[k].latest_miss * 1e6);
    }
    if (!any_left)
        std::printf("  none\n");

    std::printf("\nfrom sending the key to the reading, in microseconds:\n");
    std::printf("%-44s %10s %10s %8s\n", "", "median", "p99", "count");
    for (int k = 0; k < key_count; ++k) {
        const per_key& pk = keys[k];
        std::string label = std::string("  kronlog's reading, ") + strike_keys[k].name;
        if (pk.reading_us.empty()) {
            std::printf("%-44s no reading found", label.c_str());
            for (const auto& [why, n] : pk.no_reading)
                std::printf(" (%s: %d of %d)", why.c_str(), n, pk.done);
            std::printf("\n");
            continue;
        }
        std::printf("%-44s %10.1f %10.1f %8zu", label.c_str(), percentile(pk.reading_us, 0.5),
                    percentile(pk.reading_us, 0.99), pk.reading_us.size());
        if (!pk.no_reading.empty())
            std::printf("   (%zu runs without one)", pk.done - pk.reading_us.size());
        std::printf("\n");
    }
    std::printf("%-44s %10.1f %10.1f %8zu\n", "  bare pty: the echo's reading at arrival",
                percentile(echo_one_way, 0.5), percentile(echo_one_way, 0.99), echo_one_way.size());
    std::printf("%-44s %10.1f %10.1f %8zu\n", "  bare pty: the echo back at the benchmark",
                percentile(echo_round, 0.5), percentile(echo_round, 0.99), echo_round.size());
    if (echo_lost)
        std::printf("  (%d echoes never came back)\n", echo_lost);

    const double latest =
        send_late.empty() ? NAN : *std::max_element(send_late.begin(), send_late.end());
    std::printf("\nthe benchmark's own lateness sending the key, runs counted: median %.1f us, "
                "max %.1f us\n",
                percentile(send_late, 0.5) * 1e6, latest * 1e6);
    std::printf("from the menu to the prompt for the key: median %.1f ms\n",
                percentile(typing, 0.5) * 1e3);
    if (retried)
        std::printf("runs made again: %d, %d of them because the benchmark sent the key over "
                    "%.1f ms late (%d given up)\n",
                    retried, sent_late, send_tolerance * 1e3, failed);
    std::printf("total time: %.1f s\n", took);
    return 0;
}
