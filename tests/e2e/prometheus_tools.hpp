// Prometheus' promtool and node_exporter for the tests, taken from their Debian packages into
// the build tree and never installed: promtool checks what kronlog writes, and node_exporter
// serves it on the loopback as it would to a Prometheus server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kronlog::test {

// The program's path, or "" with the reason in why: its package could not be taken.
// The whole of the file at path, or "" when it cannot be read.
std::string slurp(const std::string& path);

std::string promtool_binary(std::string& why);
std::string node_exporter_binary(std::string& why);

struct tool_output {
    int status;        // the exit status, or -1 when it did not run to its end
    std::string text;  // its standard output and error together
};

// Runs argv, input (if any) on its standard input, and waits for it.
tool_output run_tool(const std::vector<std::string>& argv, const std::string& input = "");

// node_exporter with only the textfile collector, reading dir, on a free port of 127.0.0.1;
// stopped by its pid when the guard goes.
class node_exporter {
public:
    explicit node_exporter(const std::string& dir);
    ~node_exporter();
    node_exporter(const node_exporter&) = delete;
    node_exporter& operator=(const node_exporter&) = delete;

    const std::string& unavailable() const { return unavailable_; }
    const std::string& error() const { return error_; }
    // The body of GET path, or "" when there is no answer.
    std::string get(const std::string& path) const;

private:
    std::string unavailable_;
    std::string error_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kronlog::test
