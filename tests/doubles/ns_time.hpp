// Instants as whole nanoseconds, for the clock doubles' arithmetic.
#pragma once

#include <ctime>

namespace kronlog {

inline long long ns_of(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

// Nanoseconds back to an instant, the nanoseconds always 0 to 999999999.
inline timespec of_ns(long long ns) {
    long long sec = ns / 1'000'000'000;
    long long rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --sec;
    }
    return {static_cast<std::time_t>(sec), static_cast<long>(rest)};
}

}  // namespace kronlog
