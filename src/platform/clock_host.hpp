// The host clock under the clock services. Exactly one implementation is linked into a program:
// the real one into kronlog, a test double into the tests, so no test can set the real clock.
#pragma once

#include <ctime>
#include <string>

namespace kronlog {

timespec host_clock_now();
// The host clock's reading at the instant the kernel's own realtime clock read kernel, as the
// kernel stamps a datagram's departure or arrival.
timespec host_clock_at(const timespec& kernel);
// 0, or the errno of the host's refusal.
int host_clock_set(const timespec& ts);

// Sets the kernel's tick and frequency, and nothing else, in one call: 0, or the errno of the
// host's refusal.
int host_clock_adjust(long tick, long freq);

// What the host says of its clocks at one moment, read together.
struct host_clock_reading {
    std::string boot_id;  // as the kernel gives it, line break removed; empty if unreadable
    timespec realtime;
    timespec boottime;   // read around realtime, so the two differ by the clock's setting only
    timespec monotonic;
    int adjtimex_result;  // what adjtimex returned with modes 0: the clock state, or -1
    int status;           // and the fields it filled
    long tick;
    long freq;
    long user_hz;  // sysconf(_SC_CLK_TCK), or -1
};

host_clock_reading host_clock_state();

}  // namespace kronlog
