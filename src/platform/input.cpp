#include "platform/input.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock_host.hpp"

namespace kronlog {

long input_fill(key_input& in, int fd) {
    if (in.bytes.empty())
        in.arrival = host_clock_now();
    char buffer[256];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        in.bytes.append(buffer, static_cast<std::size_t>(n));
    return static_cast<long>(n);
}

bool input_take(key_input& in, bool complete, key_event& k) {
    if (in.bytes.empty())
        return false;
    const std::size_t used = decode_key(in.bytes, complete, in.utf8, k.key);
    if (used == 0)
        return false;
    k.arrival = in.arrival;
    in.bytes.erase(0, used);
    return true;
}

void input_discard(key_input& in, int fd) {
    in.bytes.clear();
    ::tcflush(fd, TCIFLUSH);
}

}  // namespace kronlog
