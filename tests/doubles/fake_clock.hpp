// A clock for unit tests: it reads what the test says and records what is set, so no test can
// move the real clock.
#pragma once

#include <ctime>

namespace kronlog::fake_clock {

inline timespec now{};           // what the clock reads
inline int refuse = 0;           // the errno every setting gets; 0 takes it
inline bool synchronised = false;
inline int sets = 0;             // settings taken
inline long step_ns = 0;         // how far the clock runs on after every reading

inline void reset(std::time_t sec = 0, long nsec = 0) {
    now = {sec, nsec};
    refuse = 0;
    synchronised = false;
    sets = 0;
    step_ns = 0;
}

}  // namespace kronlog::fake_clock
