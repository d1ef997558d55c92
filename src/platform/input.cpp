#include "platform/input.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock_host.hpp"

namespace kronlog {

namespace {

// Moves the pending bytes to the front, so that the room left is all at the end.
void compact(key_input& in) {
    if (in.begin == 0)
        return;
    std::memmove(in.bytes, in.bytes + in.begin, in.end - in.begin);
    in.end -= in.begin;
    in.begin = 0;
}

// The most of what the terminal holds that a discard reads through the decoder; the rest is
// flushed unread.
constexpr int discard_reads = 64;

}  // namespace

long input_fill(key_input& in, int fd) {
    if (in.begin == in.end)
        in.arrival = host_clock_now();
    compact(in);
    ssize_t n;
    do
        n = ::read(fd, in.bytes + in.end, input_capacity - in.end);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        in.end += static_cast<std::size_t>(n);
    return static_cast<long>(n);
}

void input_add(key_input& in, std::string_view bytes) {
    if (in.begin == in.end)
        in.arrival = host_clock_now();
    compact(in);
    const std::size_t n = bytes.size() < input_capacity - in.end ? bytes.size()
                                                                 : input_capacity - in.end;
    std::memcpy(in.bytes + in.end, bytes.data(), n);
    in.end += n;
}

namespace {

// Whether the bytes that came after the undecided ones only make the key longer, below the bound.
bool still_undecided(const key_input& in) {
    const std::size_t pending = in.end - in.begin;
    if (in.undecided == 0 || pending >= key_bound)
        return false;
    for (std::size_t i = in.undecided; i < pending; ++i)
        if (!decode_continues(in.decoder, in.bytes[in.begin + i]))
            return false;
    return true;
}

}  // namespace

bool input_take(key_input& in, bool complete, key_event& k) {
    while (in.begin != in.end) {
        if (!complete && still_undecided(in)) {
            in.undecided = in.end - in.begin;
            return false;
        }
        const std::string_view pending(in.bytes + in.begin, in.end - in.begin);
        const std::size_t used = decode_key(in.decoder, pending, complete, k.key);
        if (used == 0) {
            in.undecided = pending.size();
            return false;
        }
        in.undecided = 0;
        in.begin += used;
        if (k.key.count > 0) {
            k.arrival = in.arrival;
            return true;
        }
    }
    // Nothing came within the escape delay: a sequence being dropped has ended.
    if (complete)
        in.decoder.skip = key_decoder::skipping::none;
    return false;
}

void input_discard(key_input& in, int fd) {
    key_event dropped{};
    for (int reads = 0;; ++reads) {
        while (input_take(in, false, dropped)) {
        }
        pollfd p{fd, POLLIN, 0};
        if (reads == discard_reads || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) ||
            input_fill(in, fd) <= 0)
            break;
    }
    // The start of a key the terminal is still sending stays: dropped half, its tail would be
    // keys of its own.
    ::tcflush(fd, TCIFLUSH);
}

}  // namespace kronlog
