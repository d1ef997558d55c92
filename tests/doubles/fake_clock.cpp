#include "fake_clock.hpp"

#include "platform/clock_host.hpp"

namespace kronlog {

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
    fake_clock::now = ts;
    ++fake_clock::sets;
    return 0;
}

bool host_clock_synchronised() { return fake_clock::synchronised; }

}  // namespace kronlog
