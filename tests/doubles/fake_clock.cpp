#include "fake_clock.hpp"

#include <sys/timex.h>

#include "platform/clock_host.hpp"

namespace kronlog {

namespace {

long long ns_of(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

timespec of_ns(long long ns) {
    long long sec = ns / 1'000'000'000;
    long long rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --sec;
    }
    return {static_cast<std::time_t>(sec), static_cast<long>(rest)};
}

}  // namespace

timespec host_clock_now() {
    const timespec t = fake_clock::now;
    const long long ns = t.tv_nsec + static_cast<long long>(fake_clock::step_ns);
    fake_clock::now = {t.tv_sec + static_cast<std::time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
    return t;
}

int host_clock_set(const timespec& ts) {
    if (fake_clock::refuse)
        return fake_clock::refuse;
    fake_clock::rt_boot += ns_of(ts) - ns_of(fake_clock::now);
    fake_clock::now = ts;
    ++fake_clock::sets;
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
        r.status = fake_clock::synchronised ? STA_PLL : STA_UNSYNC;
        r.tick = fake_clock::tick;
        r.freq = fake_clock::freq;
    }
    r.user_hz = fake_clock::user_hz;
    return r;
}

}  // namespace kronlog
