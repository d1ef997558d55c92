// A clock for unit tests: it reads what the test says and records what is set, so no test can
// move the real clock.
#pragma once

#include <ctime>
#include <string>

namespace kronlog::fake_clock {

inline timespec now{};           // what the clock reads
inline int refuse = 0;           // the errno every setting gets; 0 takes it
inline bool synchronised = false;
inline int sets = 0;             // settings taken
inline long step_ns = 0;         // how far the clock runs on after every reading
// A stamp the kernel puts on a datagram is the instant it reads, as where the program's clock
// is the kernel's; off, it is taken as the fake clock's reading, so that exchanges keep the
// clock's steps exactly.
inline bool stamps_read_as_they_are = false;

inline constexpr const char* default_boot_id = "5e2a6c1e-0000-4000-8000-00000000f00d";

// The rest of the clock state. A setting moves rt_boot with the clock, as a real one does.
inline std::string boot_id = default_boot_id;
inline long long rt_boot = 0;    // realtime minus boot time, in nanoseconds
inline long long boot_mono = 0;  // boot time minus monotonic: the time spent suspended
inline bool adjtimex_fails = false;
inline long tick = 10000;
inline long freq = 0;
inline long user_hz = 100;
inline int more_status = 0;    // status bits added to the ones synchronised gives (STA_FLL)
inline int refuse_adjust = 0;  // the errno every setting of tick and freq gets; 0 takes it
inline int adjusts = 0;        // settings of tick and freq asked for, taken or not

inline void reset(std::time_t sec = 0, long nsec = 0) {
    now = {sec, nsec};
    refuse = 0;
    synchronised = false;
    sets = 0;
    step_ns = 0;
    stamps_read_as_they_are = false;
    boot_id = default_boot_id;
    rt_boot = 0;
    boot_mono = 0;
    adjtimex_fails = false;
    tick = 10000;
    freq = 0;
    user_hz = 100;
    more_status = 0;
    refuse_adjust = 0;
    adjusts = 0;
}

}  // namespace kronlog::fake_clock
