/*
 * Answers NTP requests on a loopback UDP socket from one background thread. The constructor binds
 * the socket, opens a stop pipe and starts the thread; the destructor writes to the pipe and
 * joins. For each datagram the thread picks an answer by the request's index, builds a header from
 * the configured clock, spoils it as that answer says, lets the edit and extend hooks have their
 * turn, and sends the result. The options are set before the thread starts and only read
 * afterwards.
 */
#include "ntp_responder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/ntp.hpp"
#include "ns_time.hpp"

namespace kronlog::test {

namespace {

// Past the end the last element stands, so {a, b} gives a, b, b; an empty list gives none. The
// result is a reference, so a caller that passes a temporary as none must copy it at once.
template <typename T>
const T& nth(const std::vector<T>& v, std::size_t n, const T& none) {
    return v.empty() ? none : v[std::min(n, v.size() - 1)];
}

// A kiss code as the reference id carries it, padded with NULs.
std::uint32_t code_of(const char* code) {
    std::uint32_t id = 0;
    bool ended = false;
    // "RATE" gives 0x52415445. Once ended is set, code is not read again, so a shorter string is
    // never read past its NUL.
    for (int i = 0; i < 4; ++i) {
        ended = ended || code[i] == 0;
        id = id << 8 | (ended ? 0u : static_cast<unsigned char>(code[i]));
    }
    return id;
}

}  // namespace

ntp_responder::ntp_responder(responder_options options) : options_(std::move(options)) {
    const int fd = ::socket(options_.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (options_.family == AF_INET6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(addr);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(addr);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof a;
    }
    // The port was left 0, so the kernel picks a free one and getsockname reads it back. On
    // failure sock_ stays -1, which is what ok() tests.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    port_ = ntohs(options_.family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    sock_ = fd;
    // Started last, since serve() uses sock_ and stop_ at once.
    thread_ = std::thread([this] { serve(); });
}

ntp_responder::~ntp_responder() {
    if (thread_.joinable()) {
        const char bye = 0;
        (void)!::write(stop_[1], &bye, 1);
        // The join comes before the closes, as the thread still polls these descriptors.
        thread_.join();
    }
    for (const int fd : {sock_, stop_[0], stop_[1]})
        if (fd >= 0)
            ::close(fd);
}

std::string ntp_responder::server() const {
    return (options_.family == AF_INET6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

void ntp_responder::serve() {
    for (;;) {
        pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        std::uint8_t request[2048];
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(sock_, request, sizeof request, 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0)
            continue;
        // Counted before parsing, so malformed and unanswered datagrams use up a turn in answers
        // and hold_ns too.
        const auto index = static_cast<std::size_t>(requests_++);
        timespec now = options_.base;
        if (options_.real_clock)
            ::clock_gettime(CLOCK_REALTIME, &now);
        const auto got = parse_ntp(std::span<const std::uint8_t>(request, static_cast<std::size_t>(n)));
        const ntp_answer answer = nth(options_.answers, index, ntp_answer::good);
        if (!got || answer == ntp_answer::silent)
            continue;

        ntp_header h;
        h.version = 4;
        h.mode = ntp_mode_server;
        h.stratum = 3;
        h.precision = -24;
        h.root_delay = 0x0000'0010;       // 2^-12 s
        h.root_dispersion = 0x0000'0020;  // 2^-11 s
        h.reference_id = 0x7f000001u;
        // With ahead_ns 5000000 and a hold of 1000000, receive is 5 ms ahead of now and transmit 6
        // ms.
        const long long t2 = ns_of(now) + options_.ahead_ns;
        h.reference = to_ntp(of_ns(t2 - 1'000'000'000));
        h.origin = got->transmit;
        h.receive = to_ntp(of_ns(t2));
        h.transmit = to_ntp(of_ns(t2 + nth(options_.hold_ns, index, 0LL)));
        switch (answer) {
        case ntp_answer::wrong_origin:
            h.origin ^= 0x8000'0000'0000'0000u;
            break;
        case ntp_answer::kiss:
            h.leap = 3;
            h.stratum = 0;
            h.reference_id = code_of(options_.kiss_code);
            break;
        case ntp_answer::unsynchronised:
            h.leap = 3;
            break;
        default:
            break;
        }
        if (options_.edit)
            options_.edit(h);
        if (options_.wait_ns > 0) {
            // Waiting on the stop pipe, so that a test that ends meanwhile is not held up.
            pollfd stop{stop_[0], POLLIN, 0};
            // Poll counts whole milliseconds: 1500000 ns waits 1 ms, and less than 1000000 does
            // not wait.
            if (::poll(&stop, 1, static_cast<int>(options_.wait_ns / 1'000'000)) != 0)
                return;
        }
        const ntp_packet header = format_ntp(h);
        const std::vector<std::uint8_t> reply =
            options_.extend ? options_.extend({request, static_cast<std::size_t>(n)}, header)
                            : std::vector<std::uint8_t>(header.begin(), header.end());
        for (int i = 0; i < options_.copies && !reply.empty(); ++i)
            ::sendto(sock_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_len);
    }
}

}  // namespace kronlog::test
