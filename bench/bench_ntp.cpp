// How good a measurement against an NTP server can be: chronyd on the loopback, started as the
// tests start it, and one bare 48-byte exchange with it made by the benchmark's own few lines of
// socket code, its round trip and the bound it would give, median of 20. Beside it, kronlog's
// client in this process with 8 samples, as the floor's neighbour, and the program itself:
// `kronlog --ntp` with --samples 1, 4 and 8, its wall time and the bound it logs, median of 20
// runs each, in a scratch directory with a mark of its own.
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

// Runs kronlog with args in dir, without the right to set the clock and with its standard
// output to /dev/null; its wall time in seconds, or a negative number if it failed.
double run_kronlog(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time",
                                    KRONLOG_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            _exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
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

// The error= of the log's last line: the bound kronlog reported for its last measurement.
double last_bound(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    std::string last;
    while (std::getline(in, line))
        last = line;
    std::istringstream fields(last);
    for (std::string f; fields >> f;)
        if (f.starts_with("error="))
            return std::atof(f.c_str() + 6);
    return NAN;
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

    const kronlog::test::chronyd_server chronyd;
    if (!chronyd.unavailable().empty()) {
        std::printf("bench_ntp: skipped: %s\n", chronyd.unavailable().c_str());
        return 0;
    }
    if (!chronyd.running()) {
        std::fprintf(stderr, "bench_ntp: %s\n", chronyd.error().c_str());
        return 1;
    }
    std::printf("chronyd -x on 127.0.0.1:%d (local stratum 10)\n\n", chronyd.port());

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
    std::filesystem::remove_all(dir);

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
