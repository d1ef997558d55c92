// The clock of the kronlog-testclock program, for end-to-end tests: it runs with the real clock
// (or the one libfaketime shows) and keeps what is set as an offset to it, inside the process
// only. KRONLOG_TEST_CLOCK_REFUSE=N makes every setting fail with errno N;
// KRONLOG_TEST_CLOCK_SYNCED=1 reports the clock as kept by a time service.
#include <cstdlib>
#include <ctime>

#include "platform/clock_host.hpp"

namespace kronlog {

namespace {

long long offset_ns = 0;

long long real_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int env_int(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

}  // namespace

timespec host_clock_now() {
    const long long ns = real_ns() + offset_ns;
    return {static_cast<std::time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int host_clock_set(const timespec& ts) {
    if (const int err = env_int("KRONLOG_TEST_CLOCK_REFUSE"))
        return err;
    offset_ns = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec - real_ns();
    return 0;
}

bool host_clock_synchronised() { return env_int("KRONLOG_TEST_CLOCK_SYNCED") == 1; }

}  // namespace kronlog
