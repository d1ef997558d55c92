#include "fake_clock.hpp"

#include "platform/clock_host.hpp"

namespace kronlog {

timespec host_clock_now() { return fake_clock::now; }

int host_clock_set(const timespec& ts) {
    if (fake_clock::refuse)
        return fake_clock::refuse;
    fake_clock::now = ts;
    ++fake_clock::sets;
    return 0;
}

bool host_clock_synchronised() { return fake_clock::synchronised; }

}  // namespace kronlog
