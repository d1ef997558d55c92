// A small NTP server for tests: it answers on 127.0.0.1 or ::1, from a thread of the test's
// process, as the test tells it to, good replies or bad ones or none.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/ntp.hpp"

namespace kronlog::test {

enum class ntp_answer {
    good,
    wrong_origin,    // another request's transmit time as the origin
    kiss,            // a kiss-o'-death with the code of kiss_code
    unsynchronised,  // leap indicator 3
    silent,          // no reply
};

struct responder_options {
    int family = AF_INET;  // AF_INET serves 127.0.0.1, AF_INET6 ::1
    // The answer to each request in turn; the last one stands for all after it.
    std::vector<ntp_answer> answers{ntp_answer::good};
    // The server's clock: real_clock's reading, or else base, plus ahead_ns. The tests' own
    // clock is a fake one that the responder's thread must not read.
    bool real_clock = false;
    timespec base{};
    long long ahead_ns = 0;
    // How long each reply in turn is held (T3 - T2); the last stands for all after it.
    std::vector<long long> hold_ns{0};
    const char* kiss_code = "RATE";
    int copies = 1;  // each reply is sent this many times
    // Changes every reply as a hostile or odd server would, after its answer is made.
    void (*edit)(ntp_header&) = nullptr;
    // Makes the datagram sent from the request and the reply's header, as an NTS server adds its
    // fields; nothing sent when it gives an empty one. Called on the responder's thread.
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> request,
                                            const ntp_packet& reply)>
        extend;
    // How long the server takes over each reply, on the real clock, before it sends it.
    long long wait_ns = 0;
};

class ntp_responder {
public:
    explicit ntp_responder(responder_options options);
    ~ntp_responder();
    ntp_responder(const ntp_responder&) = delete;
    ntp_responder& operator=(const ntp_responder&) = delete;

    bool ok() const { return sock_ >= 0; }
    int port() const { return port_; }
    // As a server is given on the command line: 127.0.0.1:PORT or [::1]:PORT.
    std::string server() const;
    int requests() const { return requests_.load(); }

private:
    void serve();

    responder_options options_;
    int sock_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// "127.0.0.1:PORT" for a UDP port nothing listens on: one the kernel gave a socket that is
// closed again at once. Empty if no socket could be had.
inline std::string closed_udp_server() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return bound ? "127.0.0.1:" + std::to_string(ntohs(a.sin_port)) : std::string();
}

}  // namespace kronlog::test
