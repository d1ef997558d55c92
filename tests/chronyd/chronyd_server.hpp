// chronyd on the loopback for a test or a benchmark: chrony's own server, unpacked from its
// Debian package into the build tree, run with -x (it never touches the clock) and without the
// right to set the clock, on 127.0.0.1 and ::1 at a port of its own, with its configuration and
// files in a scratch directory. It is stopped by its pid when the guard goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace kronlog::test {

struct chronyd_options {
    // With "local stratum 10" it serves its host's clock as synchronised; without, it answers
    // as an unsynchronised server.
    bool local = true;
    // With both, it serves NTS too: the key exchange on a TCP port of its own, with this
    // certificate and key (PEM files), and authenticated NTP on its NTP port.
    std::string nts_cert;
    std::string nts_key;
};

class chronyd_server {
public:
    explicit chronyd_server(chronyd_options options = {});
    ~chronyd_server();
    chronyd_server(const chronyd_server&) = delete;
    chronyd_server& operator=(const chronyd_server&) = delete;

    // Why there is no chronyd to run (its package could not be taken); empty when there is.
    const std::string& unavailable() const { return unavailable_; }
    // Why it did not start, with its log; empty when it answers.
    const std::string& error() const { return error_; }
    bool running() const { return pid_ > 0 && error_.empty(); }

    int port() const { return port_; }
    std::string server4() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string server6() const { return "[::1]:" + std::to_string(port_); }
    // The key exchange's port, when it serves NTS; 0 otherwise.
    int nts_port() const { return nts_port_; }
    pid_t pid() const { return pid_; }

private:
    bool start(const chronyd_options& options);
    void stop();

    std::string dir_;
    std::string unavailable_;
    std::string error_;
    int port_ = 0;
    int nts_port_ = 0;
    pid_t pid_ = -1;
};

// In a GoogleTest test: skips it when there is no chronyd, and fails it when there is one that
// did not start.
#define REQUIRE_CHRONYD(server)                                      \
    do {                                                             \
        if (!(server).unavailable().empty())                         \
            GTEST_SKIP() << (server).unavailable();                  \
        ASSERT_TRUE((server).running()) << (server).error();         \
    } while (0)

// The chronyd the fixture runs, or empty, with the reason in why.
std::string chronyd_binary(std::string& why);

}  // namespace kronlog::test
