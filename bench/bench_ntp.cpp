// How good a measurement against an NTP server can be: chronyd on the loopback, started as the
// tests start it, and one bare 48-byte exchange with it made by the benchmark's own few lines of
// socket code, its round trip and the bound it would give, median of 20. Beside it, kronlog's
// client in this process with 8 samples, as the floor's neighbour, and the program itself:
// `kronlog --ntp` with --samples 1, 4 and 8, its wall time and the bound it logs, median of 20
// runs each, in a scratch directory with a mark of its own, and `kronlog --ntp --nts` with a key
// exchange and with the cookies kept (chronyd serves NTS with a certificate the benchmark makes).
// Last, how accurate the offset is, twice: with kronlog's clock 3.25 s behind (libfaketime), and
// with server and clients on this machine's one clock, where the true offset is 0 exactly.
// Each time kronlog --ntp, plain and with --nts, beside chronyd -Q and python3-ntplib's client,
// each taking the least-delay reply of 8 as kronlog does, 9 runs each in turn: each one's error,
// the mean and mean |error| of each, and whether kronlog's bound held.
//
//     bench_ntp [--runs N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chronyd_server.hpp"
#include "test_certs.hpp"
#include "core/words.hpp"
#include "platform/ntp_client.hpp"

namespace {

double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

std::uint64_t get64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A timestamp of this era as seconds since the Unix epoch; good until 2036.
double ntp_seconds(std::uint64_t t) {
    return static_cast<double>(t >> 32) - 2'208'988'800.0 + static_cast<double>(t & 0xffffffffu) / 4294967296.0;
}

struct bare {
    double round_trip;  // T4 - T1
    double bound;       // delay / 2 + root delay / 2 + root dispersion + 2^precision
};

// One request and its reply over a fresh socket, the clock read right before the send and right
// after the wait says the reply is there.
bool exchange(int port, bare& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    unsigned char request[48] = {0x23};
    const std::uint64_t transmit = 0x0123456789abcdefu ^ static_cast<std::uint64_t>(std::rand());
    for (int i = 0; i < 8; ++i)
        request[40 + i] = static_cast<unsigned char>(transmit >> (56 - 8 * i));
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        timespec t1{};
        timespec t4{};
        clock_gettime(CLOCK_REALTIME, &t1);
        if (::send(fd, request, sizeof request, 0) == sizeof request) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) == 1) {
                clock_gettime(CLOCK_REALTIME, &t4);
                unsigned char reply[128];
                const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
                if (n >= 48 && (reply[0] & 7) == 4 && get64(reply + 24) == transmit) {
                    const double t2 = ntp_seconds(get64(reply + 32));
                    const double t3 = ntp_seconds(get64(reply + 40));
                    const double delay = (seconds(t4) - seconds(t1)) - (t3 - t2);
                    out.round_trip = seconds(t4) - seconds(t1);
                    out.bound = delay / 2 + get32(reply + 4) / 65536.0 / 2 +
                                get32(reply + 8) / 65536.0 +
                                std::ldexp(1.0, static_cast<signed char>(reply[3]));
                    ok = true;
                }
            }
        }
    }
    ::close(fd);
    return ok;
}

// The environment that moves a program's clock by offset (libfaketime's "-3.25"), the
// boot-time and monotonic clocks left alone.
std::vector<std::string> faked(const std::string& offset) {
    // A program linked with GnuTLS (chronyd) sets it up as it is loaded, before libfaketime is,
    // and libfaketime's clock then starts up to a millisecond off the offset asked of it unless
    // GnuTLS is told to wait.
    return {std::string("LD_PRELOAD=") + KRONLOG_FAKETIME_LIB, "FAKETIME=" + offset,
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "GNUTLS_NO_IMPLICIT_INIT=1"};
}

// Runs command in dir with env added, without the right to set the clock and with its standard
// output to out (a path; /dev/null unless told); its wall time in seconds, or a negative
// number if it failed.
double run_program(const std::string& dir, const std::vector<std::string>& command,
                   const std::vector<std::string>& env = {}, const char* out = "/dev/null") {
    std::vector<std::string> all = {"setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time"};
    all.insert(all.end(), command.begin(), command.end());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            _exit(127);
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        const int null = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : all)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double run_kronlog(const std::string& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> command = {KRONLOG_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(dir, command, env);
}

// Field key of the log's last line: error= is the bound kronlog reported for its last
// measurement, ahead= how far ahead it found the clock.
double last_field(const std::string& log, const std::string& key) {
    std::ifstream in(log);
    std::string line;
    std::string last;
    while (std::getline(in, line))
        last = line;
    std::istringstream fields(last);
    for (std::string f; fields >> f;)
        if (f.starts_with(key + "="))
            return std::atof(f.c_str() + key.size() + 1);
    return NAN;
}

double last_bound(const std::string& log) { return last_field(log, "error"); }

// python3-ntplib's client: 8 queries a quarter of a second apart, as kronlog sends them, the
// offset of the one with the least delay printed.
const char* const ntplib_script = R"(
import select, sys, ntplib
host, port = sys.argv[1], int(sys.argv[2])
client = ntplib.NTPClient()
best = None
for i in range(8):
    if i:
        select.select([], [], [], 0.25)  # time.sleep fails under libfaketime
    r = client.request(host, version=4, port=port, timeout=2)
    if best is None or r.delay < best.delay:
        best = r
print('%.9f %.9f' % (best.offset, best.delay))
)";

// The offset ntplib finds, or NAN.
double ntplib_offset(const std::string& dir, int port, const std::vector<std::string>& env) {
    const std::string out = dir + "/ntplib.out";
    if (run_program(dir, {"/usr/bin/python3", "-c", ntplib_script, "127.0.0.1", std::to_string(port)},
                    env, out.c_str()) < 0)
        return NAN;
    std::ifstream in(out);
    double found = NAN;
    in >> found;
    return in ? found : NAN;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v)
        sum += x;
    return v.empty() ? NAN : sum / static_cast<double>(v.size());
}

// What chronyd itself finds in client mode (chronyd -Q, which sets nothing, run without the
// right to all the same): the server's time less the clock, or NAN. Its configuration and files
// are in dir.
double chronyd_offset(const std::string& dir, int port, const std::vector<std::string>& env) {
    std::string why;
    const std::string binary = kronlog::test::chronyd_binary(why);
    const std::string conf = dir + "/client.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << "server 127.0.0.1 port " << port << " iburst maxsamples 8 minpoll -4 maxpoll -4\n"
            << "pidfile " << dir << "/client.pid\ndriftfile " << dir << "/client.drift\n"
            << "cmdport 0\nport 0\nuser root\n";
    }
    const std::string out = dir + "/chronyd-q.out";
    if (binary.empty() ||
        run_program(dir, {"/bin/sh", "-c", "exec \"$0\" -Q -f \"$1\" -t 20 2>&1", binary, conf},
                    env, out.c_str()) < 0)
        return NAN;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (const std::size_t at = line.find("wrong by "); at != std::string::npos)
            return std::atof(line.c_str() + at + 9);
    return NAN;
}

struct client_errors {
    const char* name;
    std::vector<double> errors;  // the clock's offset found less the true one, in seconds
};

// Each client in turn, runs times, with the clock truth s behind chronyd's (moved by libfaketime
// when not 0): kronlog --ntp as it is and with --nts, chronyd -Q and python3-ntplib, each the
// least-delay reply of 8 (chronyd: its own choice of 8). Then the mean and mean |error| of
// each, and whether kronlog's, both ways, is no larger than the best of the others'.
void compare_accuracy(const std::string& dir, int port, const std::string& server,
                      const std::string& nts_server, const std::vector<std::string>& nts_args,
                      double truth) {
    const int runs = 9;
    char behind[32];
    std::snprintf(behind, sizeof behind, "%+.6f", -truth);
    const std::vector<std::string> env = truth == 0 ? std::vector<std::string>{} : faked(behind);
    client_errors clients[] = {{"kronlog", {}}, {"kronlog --nts", {}}, {"chronyd -Q", {}},
                               {"ntplib", {}}};
    int held = 0;
    int runs_held = 0;
    if (truth == 0)
        std::printf("\naccuracy, server and clients on this machine's one clock (the true offset "
                    "is 0), least delay of 8, %d runs each in turn:\n", runs);
    else
        std::printf("\naccuracy, the clock %.2f s behind chronyd (libfaketime), least delay of "
                    "8, %d runs each in turn:\n", truth, runs);
    std::printf("  %-4s", "run");
    for (const client_errors& c : clients)
        std::printf(" %15s", c.name);
    std::printf("   (error in us)\n");
    for (int i = 0; i < runs; ++i) {
        double found[4] = {NAN, NAN, NAN, NAN};
        for (int k = 0; k < 2; ++k) {
            std::vector<std::string> args = {"--ntp", k ? nts_server : server, "--samples", "8"};
            if (k)
                args.insert(args.end(), nts_args.begin(), nts_args.end());
            if (run_kronlog(dir, args, env) >= 0) {
                found[k] = -last_field(dir + "/kronlog.log", "ahead") - truth;
                ++runs_held;
                held += std::fabs(found[k]) <= last_bound(dir + "/kronlog.log");
            }
        }
        found[2] = chronyd_offset(dir, port, env) - truth;
        found[3] = ntplib_offset(dir, port, env) - truth;
        std::printf("  %-4d", i + 1);
        for (int k = 0; k < 4; ++k) {
            if (!std::isnan(found[k]))
                clients[k].errors.push_back(found[k]);
            std::printf(" %15.1f", found[k] * 1e6);
        }
        std::printf("\n");
    }
    const auto mean_abs = [](const std::vector<double>& v) {
        std::vector<double> a;
        for (const double x : v)
            a.push_back(std::fabs(x));
        return mean(a);
    };
    for (const client_errors& c : clients)
        std::printf("  %-14s mean error %+7.1f us   mean |error| %6.1f us   (%zu runs)\n", c.name,
                    mean(c.errors) * 1e6, mean_abs(c.errors) * 1e6, c.errors.size());
    double best_other = INFINITY;
    for (int k = 2; k < 4; ++k)
        if (!clients[k].errors.empty())
            best_other = std::min(best_other, mean_abs(clients[k].errors));
    for (int k = 0; k < 2; ++k)
        std::printf("  %s's mean |error| no larger than the best other's: %s\n", clients[k].name,
                    !clients[k].errors.empty() && mean_abs(clients[k].errors) <= best_other
                        ? "met"
                        : "NOT met");
    std::printf("  kronlog's bound held in %d of %d runs:                  %s\n", held, runs_held,
                held == runs_held && runs_held == 2 * runs ? "met" : "NOT met");
}

// The wall time of kronlog --ntp --nts, median of runs: each with a key exchange (kronlog.nts
// removed first), then each with the cookies the last run kept.
void nts_walls(const std::string& dir, const std::string& server,
               const std::vector<std::string>& nts_args, int runs) {
    std::vector<std::string> args = {"--ntp", server, "--samples", "8"};
    args.insert(args.end(), nts_args.begin(), nts_args.end());
    std::vector<double> handshake;
    std::vector<double> kept;
    std::vector<double> bounds;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(dir + "/kronlog.nts");
        if (const double w = run_kronlog(dir, args); w >= 0)
            handshake.push_back(w);
    }
    for (int i = 0; i < runs; ++i) {
        if (const double w = run_kronlog(dir, args); w >= 0) {
            kept.push_back(w);
            bounds.push_back(last_bound(dir + "/kronlog.log"));
        }
    }
    std::printf("\nkronlog --ntp --nts, 8 samples (median of %d runs each):\n", runs);
    std::printf("  with a key exchange     wall %7.3f s  (%zu ran)\n", median(handshake),
                handshake.size());
    std::printf("  with the kept cookies   wall %7.3f s  (%zu ran), bound %.1f us\n", median(kept),
                kept.size(), median(bounds) * 1e6);
    std::printf("  the exchange costs      %7.3f s\n", median(handshake) - median(kept));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_ntp [--runs N]\n");
            return 2;
        }
    }

    // chronyd serves NTS too, with a certificate for localhost from an authority of the
    // benchmark's own.
    char pki[] = "/tmp/kronlog-bench-pki-XXXXXX";
    if (!::mkdtemp(pki)) {
        std::perror("bench_ntp: mkdtemp");
        return 1;
    }
    const auto ca = kronlog::test::make_authority(pki, "authority");
    const auto cert = kronlog::test::make_server_certificate(pki, "localhost", ca, "localhost");
    if (!ca.error.empty() || !cert.error.empty()) {
        std::fprintf(stderr, "bench_ntp: %s%s\n", ca.error.c_str(), cert.error.c_str());
        return 1;
    }
    const kronlog::test::chronyd_server chronyd(
        kronlog::test::chronyd_options{.local = true, .nts_cert = cert.cert, .nts_key = cert.key});
    if (!chronyd.unavailable().empty()) {
        std::printf("bench_ntp: skipped: %s\n", chronyd.unavailable().c_str());
        return 0;
    }
    if (!chronyd.running()) {
        std::fprintf(stderr, "bench_ntp: %s\n", chronyd.error().c_str());
        return 1;
    }
    std::printf("chronyd -x on 127.0.0.1:%d (local stratum 10), NTS key exchange on port %d\n\n",
                chronyd.port(), chronyd.nts_port());
    const std::string nts_server = "localhost:" + std::to_string(chronyd.port());
    const std::vector<std::string> nts_args = {"--nts", "--nts-port",
                                               std::to_string(chronyd.nts_port()), "--nts-ca",
                                               ca.cert};

    std::vector<double> trips;
    std::vector<double> bounds;
    for (int i = 0; i < runs; ++i) {
        bare b{};
        if (exchange(chronyd.port(), b)) {
            trips.push_back(b.round_trip);
            bounds.push_back(b.bound);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("floor, one bare 48-byte exchange (%zu of %d answered):\n", trips.size(), runs);
    std::printf("  round trip  median %9.1f us  (min %.1f, max %.1f)\n", median(trips) * 1e6,
                trips.empty() ? NAN : *std::min_element(trips.begin(), trips.end()) * 1e6,
                trips.empty() ? NAN : *std::max_element(trips.begin(), trips.end()) * 1e6);
    std::printf("  bound       median %9.1f us\n\n", median(bounds) * 1e6);

    // kronlog's own client, in this process, with the default plan: 8 queries 0.25 s apart.
    const int client_runs = std::min(runs, 5);
    std::vector<double> walls;
    std::vector<double> client_bounds;
    for (int i = 0; i < client_runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const kronlog::ntp_measurement m = kronlog::measure_ntp(chronyd.server4());
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        if (m.outcome.status != kronlog::ntp_status::ok) {
            std::printf("  client: %s\n", kronlog::ntp_reason(m.outcome).c_str());
            continue;
        }
        walls.push_back(wall.count());
        client_bounds.push_back(m.best.bound);
    }
    std::printf("kronlog's client, 8 samples, in process (%zu of %d runs):\n", walls.size(),
                client_runs);
    std::printf("  wall time   median %9.3f s\n", median(walls));
    std::printf("  bound       median %9.1f us  (%.2fx the floor's)\n\n",
                median(client_bounds) * 1e6, median(client_bounds) / median(bounds));

    // The program itself, as cron would run it, against a mark of its own.
    char scratch[] = "/tmp/kronlog-bench-ntp-XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("bench_ntp: mkdtemp");
        return 1;
    }
    const std::string dir = scratch;
    if (run_kronlog(dir, {"--mark"}) < 0) {
        std::fprintf(stderr, "bench_ntp: kronlog --mark failed\n");
        return 1;
    }
    std::printf("kronlog --ntp %s, a process each run (median of %d runs):\n",
                chronyd.server4().c_str(), runs);
    std::printf("  %-8s %12s %12s %14s\n", "samples", "wall s", "bound us", "x the floor's");
    double wall8 = NAN;
    double bound8 = NAN;
    for (const int samples : {1, 4, 8}) {
        std::vector<double> run_walls;
        std::vector<double> run_bounds;
        for (int i = 0; i < runs; ++i) {
            const double wall =
                run_kronlog(dir, {"--ntp", chronyd.server4(), "--samples", std::to_string(samples)});
            if (wall < 0) {
                std::printf("  kronlog --ntp failed\n");
                continue;
            }
            run_walls.push_back(wall);
            run_bounds.push_back(last_bound(dir + "/kronlog.log"));
        }
        std::printf("  %-8d %12.3f %12.1f %14.2f\n", samples, median(run_walls),
                    median(run_bounds) * 1e6, median(run_bounds) / median(bounds));
        if (samples == 8) {
            wall8 = median(run_walls);
            bound8 = median(run_bounds);
        }
    }
    nts_walls(dir, nts_server, nts_args, runs);
    if (std::strlen(KRONLOG_FAKETIME_LIB) > 0 && std::string(KRONLOG_FAKETIME_LIB).find("NOTFOUND") == std::string::npos)
        compare_accuracy(dir, chronyd.port(), chronyd.server4(), nts_server, nts_args, 3.25);
    else
        std::printf("\naccuracy under libfaketime: skipped: no libfaketime\n");
    compare_accuracy(dir, chronyd.port(), chronyd.server4(), nts_server, nts_args, 0);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(pki);

    const auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\ntargets, with 8 samples:\n");
    std::printf("  bound under 1000 us on the loopback:    %9.1f us  %s\n", bound8 * 1e6,
                verdict(bound8 < 0.001));
    std::printf("  within 1.5x of the bare exchange's:     %9.2f x   %s\n",
                bound8 / median(bounds), verdict(bound8 / median(bounds) <= 1.5));
    std::printf("  wall time under 2.5 s:                  %9.3f s   %s\n", wall8,
                verdict(wall8 < 2.5));
    return 0;
}
