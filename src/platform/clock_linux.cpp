// The real host clock: CLOCK_REALTIME, set with clock_settime, its state read with adjtimex.
#include <fcntl.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.hpp"
#include "platform/clock_host.hpp"

namespace kronlog {

namespace {

long long ns_of(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

std::string read_boot_id() {
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[80];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    std::string id(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return id;
}

}  // namespace

timespec host_clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

timespec host_clock_at(const timespec& kernel) { return kernel_to(kernel, host_clock_now); }

int host_clock_set(const timespec& ts) {
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

int host_clock_adjust(long tick, long freq) {
    // The C library's call, never the system call itself: a test puts its own adjtimex in the
    // library's place, so that no test can reach this machine's clock.
    timex tx{};
    tx.modes = ADJ_TICK | ADJ_FREQUENCY;
    tx.tick = tick;
    tx.freq = freq;
    return adjtimex(&tx) == -1 ? errno : 0;
}

host_clock_reading host_clock_state() {
    host_clock_reading r{};
    r.boot_id = read_boot_id();
    // Read first, so that boot time minus monotonic is never below zero without a sleep.
    clock_gettime(CLOCK_MONOTONIC, &r.monotonic);
    // The realtime clock is read between two readings of the boot-time clock, and the pair is
    // read again while they lie more than a millisecond apart: a pause between the calls must
    // not pass for a setting of the clock.
    for (int attempt = 0; attempt < 5; ++attempt) {
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_BOOTTIME, &before);
        clock_gettime(CLOCK_REALTIME, &r.realtime);
        clock_gettime(CLOCK_BOOTTIME, &after);
        const long long mid = ns_of(before) + (ns_of(after) - ns_of(before)) / 2;
        r.boottime = {static_cast<std::time_t>(mid / 1'000'000'000),
                      static_cast<long>(mid % 1'000'000'000)};
        if (ns_of(after) - ns_of(before) < 1'000'000)
            break;
    }
    timex tx{};  // modes 0: only reads, and needs no privilege
    r.adjtimex_result = adjtimex(&tx);
    r.status = tx.status;
    r.tick = tx.tick;
    r.freq = tx.freq;
    r.user_hz = sysconf(_SC_CLK_TCK);
    return r;
}

}  // namespace kronlog
