#include "fake_clock.hpp"

#include <sys/timex.h>

#include "ns_time.hpp"
#include "platform/clock_host.hpp"

namespace kronlog {

timespec host_clock_now() {
    const timespec t = fake_clock::now;
    fake_clock::now = of_ns(ns_of(t) + fake_clock::step_ns);
    return t;
}

// The fake clock has no kernel behind it: a stamp the kernel puts on a datagram is taken as the
// fake clock's reading at the moment it is carried over, so that a test's exchanges keep the
// clock's steps exactly, unless the test asks for the stamps themselves.
timespec host_clock_at(const timespec& kernel) {
    return fake_clock::stamps_read_as_they_are ? kernel : host_clock_now();
}

int host_clock_set(const timespec& ts) {
    if (fake_clock::refuse)
        return fake_clock::refuse;
    fake_clock::rt_boot += ns_of(ts) - ns_of(fake_clock::now);
    fake_clock::now = ts;
    ++fake_clock::sets;
    return 0;
}

int host_clock_adjust(long tick, long freq) {
    ++fake_clock::adjusts;
    if (fake_clock::refuse_adjust)
        return fake_clock::refuse_adjust;
    fake_clock::tick = tick;
    fake_clock::freq = freq;
    return 0;
}

host_clock_reading host_clock_state() {
    host_clock_reading r{};
    r.boot_id = fake_clock::boot_id;
    r.realtime = fake_clock::now;
    r.boottime = of_ns(ns_of(fake_clock::now) - fake_clock::rt_boot);
    r.monotonic = of_ns(ns_of(r.boottime) - fake_clock::boot_mono);
    if (fake_clock::adjtimex_fails) {
        r.adjtimex_result = -1;
    } else {
        r.adjtimex_result = fake_clock::synchronised ? TIME_OK : TIME_ERROR;
        r.status = (fake_clock::synchronised ? STA_PLL : STA_UNSYNC) | fake_clock::more_status;
        r.tick = fake_clock::tick;
        r.freq = fake_clock::freq;
    }
    r.user_hz = fake_clock::user_hz;
    return r;
}

}  // namespace kronlog
