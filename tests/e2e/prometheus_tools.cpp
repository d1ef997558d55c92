/*
 * Runs external programs for the tests and talks HTTP to a metrics server over the loopback. A
 * binary is first looked up in its package directory. It is then either run to its end with its
 * input and output in scratch files, or kept running as a child whose lifetime is tied to an
 * object. Both ways start the child through one spawn helper, which needs its files to exist
 * already. The server object reports through two strings: both empty after construction means that
 * the port accepted a connection.
 */
#include "prometheus_tools.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kronlog::test {

namespace {

// On success why is left untouched, so callers can tell the outcome by the returned path alone.
// The reason comes from unavailable.txt, or names the missing path when that file is absent or
// empty.
std::string binary_in(const std::string& dir, const std::string& program, std::string& why) {
    const std::string path = dir + "/root/usr/bin/" + program;
    if (::access(path.c_str(), X_OK) == 0)
        return path;
    why = slurp(dir + "/unavailable.txt");
    if (why.empty())
        why = "no " + path;
    return "";
}

std::string scratch_file() {
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/kronlog-tool-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0)
        ::close(fd);
    return name;
}

// Starts argv with standard input from in and standard output and error to out; its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    // There is no O_CREAT, so the caller must have created out, or the spawn fails.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    // Must follow the open of 1: sharing one open file gives both streams one offset, so neither
    // overwrites the other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

}  // namespace

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string promtool_binary(std::string& why) {
    return binary_in(KRONLOG_PROMETHEUS_DIR, "promtool", why);
}

std::string node_exporter_binary(std::string& why) {
    return binary_in(KRONLOG_NODE_EXPORTER_DIR, "prometheus-node-exporter", why);
}

tool_output run_tool(const std::vector<std::string>& argv, const std::string& input) {
    const std::string in = scratch_file();
    const std::string out = scratch_file();
    // The temporary stream is flushed and closed at the end of this statement, before the child
    // opens the file.
    std::ofstream(in) << input;
    tool_output r{-1, ""};
    if (const pid_t pid = spawn(argv, in, out); pid > 0) {
        int status = 0;
        // A child ended by a signal keeps the status at -1, though its output is still returned.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
    }
    r.text = slurp(out);
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return r;
}

node_exporter::node_exporter(const std::string& dir) {
    const std::string binary = node_exporter_binary(unavailable_);
    if (binary.empty())
        return;
    // A port the kernel hands out as free, given up for node_exporter to take.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address makes bind choose a free port, which getsockname then reads
    // back.
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error_ = "no free loopback port";
        if (probe >= 0)
            ::close(probe);
        return;
    }
    port_ = ntohs(a.sin_port);
    ::close(probe);
    const std::string log = dir + ".log";
    std::ofstream{log};
    pid_ = spawn({binary, "--collector.disable-defaults", "--collector.textfile",
                  "--collector.textfile.directory=" + dir,
                  "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                 "/dev/null", log);
    if (pid_ <= 0) {
        error_ = "node_exporter did not start";
        return;
    }
    // 500 tries 20 ms apart give the server about 10 seconds to start listening.
    for (int i = 0; i < 500; ++i) {
        if (const int fd = connect_to(port_); fd >= 0) {
            ::close(fd);
            return;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child has been reaped, so its pid may be reused; -1 keeps the destructor from
            // signalling it. After a timeout pid_ stays set and the destructor stops the child.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "node_exporter does not answer on port " + std::to_string(port_) + ":\n" + slurp(log);
}

node_exporter::~node_exporter() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string node_exporter::get(const std::string& path) const {
    const int fd = connect_to(port_);
    if (fd < 0)
        return "";
    // The limit holds for each recv, not the whole reply; when it expires, the loop ends with what
    // has arrived.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // With HTTP/1.0 and no keep-alive the server closes after its reply, which ends the read loop.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string reply;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The first blank line ends the headers. The status line is not examined, so an error page's
    // body is returned like any other.
    const std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

}  // namespace kronlog::test
