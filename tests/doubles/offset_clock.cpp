// The clock of the kronlog-testclock program, for end-to-end tests: it runs with the real clock
// (or the one libfaketime shows) and keeps what is set as an offset to it, inside the process
// only. KRONLOG_TEST_CLOCK_REFUSE=N makes every setting fail with errno N;
// KRONLOG_TEST_CLOCK_SYNCED=1 reports the clock as kept by a time service.
//
// The rest of the clock state is what the environment says, so that it is the same on every
// host: KRONLOG_TEST_CLOCK_BOOT_ID (default e2e-boot-0), KRONLOG_TEST_CLOCK_RT_BOOT and
// KRONLOG_TEST_CLOCK_BOOT_MONO in nanoseconds (default 0; a setting moves the first with the
// clock, as a real one does), KRONLOG_TEST_CLOCK_TICK (default 10000), KRONLOG_TEST_CLOCK_FREQ
// (default 0) and KRONLOG_TEST_CLOCK_HZ (default 100).
#include <sys/timex.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "ns_time.hpp"
#include "platform/clock.hpp"
#include "platform/clock_host.hpp"

namespace kronlog {

namespace {

long long offset_ns = 0;

long long real_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long env_number(const char* name, long long otherwise = 0) {
    const char* v = std::getenv(name);
    return v ? std::atoll(v) : otherwise;
}

}  // namespace

timespec host_clock_now() { return of_ns(real_ns() + offset_ns); }

timespec host_clock_at(const timespec& kernel) { return kernel_to(kernel, host_clock_now); }

int host_clock_set(const timespec& ts) {
    if (const int err = static_cast<int>(env_number("KRONLOG_TEST_CLOCK_REFUSE")))
        return err;
    offset_ns = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec - real_ns();
    return 0;
}

// The kernel's correction is never set from here: refused as it is without the right.
int host_clock_adjust(long, long) { return EPERM; }

host_clock_reading host_clock_state() {
    host_clock_reading r{};
    const char* boot = std::getenv("KRONLOG_TEST_CLOCK_BOOT_ID");
    r.boot_id = boot ? boot : "e2e-boot-0";
    const long long now = real_ns() + offset_ns;
    const long long boottime = now - (env_number("KRONLOG_TEST_CLOCK_RT_BOOT") + offset_ns);
    r.realtime = of_ns(now);
    r.boottime = of_ns(boottime);
    r.monotonic = of_ns(boottime - env_number("KRONLOG_TEST_CLOCK_BOOT_MONO"));
    const bool synced = env_number("KRONLOG_TEST_CLOCK_SYNCED") == 1;
    r.adjtimex_result = synced ? TIME_OK : TIME_ERROR;
    r.status = synced ? STA_PLL : STA_UNSYNC;
    r.tick = static_cast<long>(env_number("KRONLOG_TEST_CLOCK_TICK", 10000));
    r.freq = static_cast<long>(env_number("KRONLOG_TEST_CLOCK_FREQ"));
    r.user_hz = static_cast<long>(env_number("KRONLOG_TEST_CLOCK_HZ", 100));
    return r;
}

}  // namespace kronlog
