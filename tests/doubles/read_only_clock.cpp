// The host's time of day, read as kronlog reads it, for tests that measure the real clock against
// a real server: every setting is refused before it reaches the host, and the rest of the clock
// state is that of an undisturbed machine.
#include <cerrno>
#include <ctime>

#include "platform/clock.hpp"
#include "platform/clock_host.hpp"

namespace kronlog {

timespec host_clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

timespec host_clock_at(const timespec& kernel) { return kernel_to(kernel, host_clock_now); }

int host_clock_set(const timespec&) { return EPERM; }

// The kernel's correction is never set from here: refused as it is without the right.
int host_clock_adjust(long, long) { return EPERM; }

host_clock_reading host_clock_state() {
    host_clock_reading r{};
    r.realtime = host_clock_now();
    r.boottime = r.realtime;
    r.monotonic = r.realtime;
    r.adjtimex_result = -1;
    r.user_hz = 100;
    return r;
}

}  // namespace kronlog
