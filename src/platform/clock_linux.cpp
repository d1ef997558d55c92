// The real host clock: CLOCK_REALTIME, set with clock_settime, its state read with adjtimex.
#include <sys/timex.h>

#include <cerrno>

#include "platform/clock_host.hpp"

namespace kronlog {

timespec host_clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

int host_clock_set(const timespec& ts) {
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

bool host_clock_synchronised() {
    timex tx{};  // modes 0: only reads, and needs no privilege
    const int state = adjtimex(&tx);
    return state != -1 && state != TIME_ERROR && !(tx.status & STA_UNSYNC);
}

}  // namespace kronlog
