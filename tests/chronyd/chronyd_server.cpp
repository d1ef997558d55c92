#include "chronyd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef KRONLOG_CHRONY_DIR
#define KRONLOG_CHRONY_DIR ""
#endif

extern char** environ;

namespace kronlog::test {

namespace {

// A file that cannot be opened gives an empty string, which chronyd_binary takes as no reason
// given.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A port of the socket type (SOCK_DGRAM for NTP, SOCK_STREAM for the key exchange) free on both
// loopback addresses just now. chronyd binds it a moment later; should another process take it
// meanwhile, chronyd does not answer and the start is tried again.
int free_port(int type) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int v4 = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (v4 >= 0 && ::bind(v4, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::getsockname(v4, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        const int v6 = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_addr = in6addr_loopback;
        b.sin6_port = htons(static_cast<std::uint16_t>(port));
        const bool both = port > 0 && v6 >= 0 &&
                          ::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
        for (const int fd : {v4, v6})
            if (fd >= 0)
                ::close(fd);
        if (both)
            return port;
    }
    return 0;
}

// Whether something accepts a TCP connection on 127.0.0.1 at port.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Whether a server at the address answers a bare request with a server's reply within the
// wait, and, if synchronised is asked for, one that does not say its clock is unsynchronised.
// Its own few lines, so that the fixture does not lean on the client it serves to test.
bool answers(int family, int port, int wait_ms, bool synchronised) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_storage to{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(to);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(to);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof a;
    }
    unsigned char request[48] = {0x23};
    request[47] = 1;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), len) == 0 &&
        ::send(fd, request, sizeof request, 0) == sizeof request) {
        pollfd p{fd, POLLIN, 0};
        unsigned char reply[128];
        if (::poll(&p, 1, wait_ms) == 1) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            ok = n >= 48 && (reply[0] & 7) == 4 && (!synchronised || (reply[0] >> 6) != 3);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string chronyd_binary(std::string& why) {
    const std::string dir = KRONLOG_CHRONY_DIR;
    const std::string binary = dir + "/root/usr/sbin/chronyd";
    if (!dir.empty() && ::access(binary.c_str(), X_OK) == 0)
        return binary;
    // On this path why always ends up filled, since the constructor's callers tell a missing
    // chronyd by unavailable_ not being empty.
    why = read_text(dir + "/unavailable.txt");
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    if (why.empty())
        why = "no chronyd at " + binary;
    // The stamp lies beside the directory, not in it: for build/chrony it is build/chrony.stamp.
    why = "chrony's package could not be taken, so there is no chronyd to test against (" + why +
          "); remove " + dir + ".stamp from the build tree to try again";
    return {};
}

chronyd_server::chronyd_server(chronyd_options options) {
    if (chronyd_binary(unavailable_).empty())
        return;
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change. dir_ is set
    // only once the directory exists, which keeps the destructor from removing anything else.
    std::string tmpl = "/tmp/kronlog-chronyd-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    dir_ = tmpl;
    // Each attempt takes a new port. After three failures error_ holds the last one's reason; a
    // server that stays silent costs at least 30 s.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (start(options))
            return;
}

chronyd_server::~chronyd_server() {
    stop();
    if (!dir_.empty()) {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool chronyd_server::start(const chronyd_options& options) {
    std::string why;
    const std::string binary = chronyd_binary(why);
    port_ = free_port(SOCK_DGRAM);
    if (port_ == 0) {
        error_ = "no UDP port free on both 127.0.0.1 and ::1";
        return false;
    }
    const std::string conf = dir_ + "/chrony.conf";
    const std::string log = dir_ + "/chronyd.log";
    {
        // Every path absolute and in the scratch directory; no command port, nothing of the
        // host's own configuration.
        std::ofstream out(conf, std::ios::trunc);
        if (options.local)
            out << "local stratum 10\n";
        out << "allow\n"
            << "port " << port_ << "\n"
            << "cmdport 0\n"
            << "bindaddress 127.0.0.1\n"
            << "bindaddress ::1\n"
            << "pidfile " << dir_ << "/chronyd.pid\n"
            << "driftfile " << dir_ << "/chronyd.drift\n"
            << "user root\n";
        nts_port_ = 0;
        if (!options.nts_cert.empty()) {
            nts_port_ = free_port(SOCK_STREAM);
            // The key exchange in chronyd's own process, and its keys in the scratch directory.
            out << "ntsport " << nts_port_ << "\n"
                << "ntsserverkey " << options.nts_key << "\n"
                << "ntsservercert " << options.nts_cert << "\n"
                << "ntsprocesses 0\n"
                << "ntsdumpdir " << dir_ << "\n";
        }
        if (!out) {
            error_ = "cannot write " + conf;
            return false;
        }
    }

    // -x: chronyd never touches the clock; and it runs without the right to, all the same.
    // -d: it stays in the foreground, so the pid spawned is its own. -t: it ends by itself
    // should this process die without stopping it.
    std::vector<std::string> args = {"setpriv",   "--bounding-set=-sys_time",
                                      "--inh-caps=-sys_time", binary, "-x", "-d", "-t", "900",
                                      "-f", conf};
    if (::geteuid() != 0)
        args.insert(args.begin() + 5, "-U");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = std::string("cannot start setpriv: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;

    // Ready once it serves its time on both addresses, and takes connections for its key
    // exchange where it serves NTS: a server that serves the local clock answers as
    // synchronised from then on. The wait is generous, as a loaded machine may take
    // long to start it; a quick start ends it at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "chronyd ended at its start (status " + std::to_string(status) + "):\n" +
                     read_text(log);
            return false;
        }
        if (answers(AF_INET, port_, 100, options.local) &&
            answers(AF_INET6, port_, 100, options.local) &&
            (nts_port_ == 0 || accepts(nts_port_))) {
            error_.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "chronyd does not answer on port " + std::to_string(port_) + ":\n" + read_text(log);
    stop();
    return false;
}

void chronyd_server::stop() {
    // Makes a second call harmless, and keeps -1 from kill, which would signal every process this
    // one may signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means the child still runs. After 5 s of that it is killed, and the blocking wait then
    // reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

}  // namespace kronlog::test
