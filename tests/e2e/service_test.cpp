// The hourly service as systemd would run it, read from packaging/kronlog-ntp.service itself:
// the system calls its filter lets through, worked out from systemd's own groups; its commands,
// split and given their environment as systemd gives them, run in order under a filter of that
// set (and without the right to set the clock) against chronyd; and what it does with the server
// of /etc/default/kronlog unset or wrong.
#include <fcntl.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chronyd_server.hpp"
#include "prometheus_tools.hpp"

namespace kronlog::test {
namespace {

namespace fs = std::filesystem;

const std::string source_dir = KRONLOG_SOURCE_DIR;
const std::string unit_file = source_dir + "/packaging/kronlog-ntp.service";
const std::string default_file = source_dir + "/packaging/default-kronlog";
const std::string under_filter = KRONLOG_UNDER_SYSCALL_FILTER;

using settings = std::vector<std::pair<std::string, std::string>>;
using environment = std::map<std::string, std::string>;

// The settings of section of a unit or an environment file (section ""), in their order.
settings settings_of(const std::string& text, const std::string& section) {
    settings out;
    std::string current;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (current == section && eq != std::string::npos)
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::vector<std::string> values_of(const settings& s, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [k, v] : s)
        if (k == key)
            values.push_back(v);
    return values;
}

// A command line of the unit as systemd makes it an argument vector: words split at blanks,
// quotes taken off, the prefixes of the program taken off, then "$$" made "$", "${NAME}" the
// variable's value whole, and a word that is "$NAME" alone the value's words.
std::vector<std::string> command_words(const std::string& line, const environment& env) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    if (words.empty())
        return words;

    bool substitute = true;
    std::size_t first = words[0].find_first_not_of("-@:+!");
    const std::string prefixes = words[0].substr(0, first);
    words[0].erase(0, first);
    if (prefixes.find(':') != std::string::npos)
        substitute = false;
    if (prefixes.find('@') != std::string::npos && words.size() > 1)
        words.erase(words.begin() + 1);  // the name the program is told, which the test need not
    if (!substitute)
        return words;

    const auto value = [&](const std::string& name) {
        const auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    };
    std::vector<std::string> out;
    for (const std::string& w : words) {
        if (w.size() > 1 && w[0] == '$' && w[1] != '{' && w[1] != '$') {
            std::istringstream split(value(w.substr(1)));
            for (std::string part; split >> part;)
                out.push_back(part);
            continue;
        }
        std::string s;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '$') {
                s += '$';
                ++i;
            } else if (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '{') {
                const std::size_t end = w.find('}', i);
                s += value(w.substr(i + 2, end - i - 2));
                i = end;
            } else {
                s += w[i];
            }
        }
        out.push_back(s);
    }
    return out;
}

// systemd's groups of system calls, each with its members (calls and groups), as
// systemd-analyze syscall-filter lists them; empty when it cannot be run.
std::map<std::string, std::vector<std::string>> syscall_groups(std::string& why) {
    std::map<std::string, std::vector<std::string>> groups;
    const tool_output r = run_tool({"/bin/sh", "-c", "exec systemd-analyze syscall-filter"});
    if (r.status != 0) {
        why = "systemd-analyze syscall-filter does not run: " + r.text;
        return groups;
    }
    std::istringstream in(r.text);
    std::string group;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("@")) {
            group = line;
            groups[group];
        } else if (!group.empty() && line.starts_with(" ")) {
            const std::size_t at = line.find_first_not_of(' ');
            if (at != std::string::npos && line[at] != '#')
                groups[group].push_back(line.substr(at));
        } else {
            group.clear();
        }
    }
    return groups;
}

void expand(const std::map<std::string, std::vector<std::string>>& groups, const std::string& name,
            std::set<std::string>& into) {
    if (!name.starts_with("@")) {
        into.insert(name);
        return;
    }
    const auto it = groups.find(name);
    if (it == groups.end()) {
        ADD_FAILURE() << "systemd knows no group " << name;
        return;
    }
    for (const std::string& member : it->second)
        expand(groups, member, into);
}

// The calls the unit's SystemCallFilter= lines let through, as systemd.exec has them: a first
// line that is no "~" list starts an allow list (with @default besides), each later line
// adds to it, and each "~" line takes its calls away again.
std::set<std::string> allowed_calls(const settings& service,
                                    const std::map<std::string, std::vector<std::string>>& groups) {
    std::set<std::string> allowed;
    bool first = true;
    for (std::string line : values_of(service, "SystemCallFilter")) {
        const bool deny = line.starts_with("~");
        if (deny)
            line.erase(0, 1);
        EXPECT_FALSE(first && deny) << "the unit's filter is a deny list, which this test does "
                                       "not follow: " << line;
        if (first)
            expand(groups, "@default", allowed);
        first = false;
        std::set<std::string> calls;
        std::istringstream in(line);
        for (std::string name; in >> name;)
            expand(groups, name.substr(0, name.find(':')), calls);
        for (const std::string& c : calls) {
            if (deny)
                allowed.erase(c);
            else
                allowed.insert(c);
        }
    }
    return allowed;
}

// The kernel's tick and frequency, read (modes 0 changes nothing).
std::pair<long, long> kernel_tick_and_freq() {
    timex t{};
    t.modes = 0;
    ::adjtimex(&t);
    return {t.tick, t.freq};
}

struct step {
    std::string setting;  // ExecCondition, ExecStartPre...
    int status = -1;      // its exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs argv in dir with exactly env, without the right to set the clock, and under the filter
// of the calls in list when one is given.
step run_in(const std::string& dir, const std::vector<std::string>& argv, const environment& env,
            const std::string& list) {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--bounding-set=-sys_time",
                                     "--inh-caps=-sys_time"};
    if (!list.empty()) {
        full.push_back(under_filter);
        full.push_back(list);
    }
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<std::string> vars;
    for (const auto& [k, v] : env)
        vars.push_back(k + "=" + v);
    // A sanitizer build's leak check works through ptrace, which the filter refuses as the
    // unit's does; it is left off there, and the variable means nothing to any other build.
    if (!list.empty())
        vars.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> args, envp;
    for (std::string& a : full)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string out = dir + "/../out", err = dir + "/../err";
    step s;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0 || ::dup2(n, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        s.status = WEXITSTATUS(status);
    s.out = slurp(out);
    s.err = slurp(err);
    return s;
}

// One start of the service as systemd makes it: the unit's commands in their order with the
// variables of /etc/default/kronlog (the packaged file with file_vars set in it; a value of
// nullopt takes the line out) in their environment, in the state directory dir, kronlog's path
// made the build's, under the filter of the calls in list (none when list is empty).
struct service_start {
    bool skipped = false;  // an ExecCondition said no
    bool failed = false;
    std::vector<step> steps;
};

service_start start_service(const std::string& dir,
                            const std::map<std::string, std::optional<std::string>>& file_vars,
                            const std::string& list) {
    environment env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"},
                       {"HOME", "/"},
                       {"STATE_DIRECTORY", dir}};
    for (const auto& [k, v] : settings_of(slurp(default_file), ""))
        env[k] = v;
    for (const auto& [k, v] : file_vars) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    const settings service = settings_of(slurp(unit_file), "Service");
    service_start run;
    const auto exec = [&](const std::string& setting, const environment& with) {
        for (const std::string& line : values_of(service, setting)) {
            std::vector<std::string> argv = command_words(line, with);
            for (std::string& w : argv)
                for (std::size_t at; (at = w.find("/usr/bin/kronlog")) != std::string::npos;)
                    w.replace(at, 16, KRONLOG_BINARY);
            step s = run_in(dir, argv, with, list);
            s.setting = setting;
            run.steps.push_back(s);
            if (s.status != 0) {
                const bool ignored = line.starts_with("-");
                if (setting == "ExecCondition" && s.status >= 1 && s.status <= 254)
                    run.skipped = true;
                else if (!ignored)
                    run.failed = true;
                if (!ignored)
                    return false;
            }
        }
        return true;
    };
    if (exec("ExecCondition", env) && exec("ExecStartPre", env))
        exec("ExecStart", env);
    // ExecStopPost learns how the service ended, from the last command that ran.
    environment post = env;
    const step& last = run.steps.back();
    post["SERVICE_RESULT"] = run.skipped  ? "exec-condition"
                             : run.failed ? "exit-code"
                                          : "success";
    post["EXIT_CODE"] = "exited";
    post["EXIT_STATUS"] = std::to_string(last.status);
    exec("ExecStopPost", post);
    return run;
}

class service_test : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kronlog-service-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        state_ = root_ + "/state";
        fs::create_directory(state_);
        const std::map<std::string, std::vector<std::string>> groups = syscall_groups(why_);
        if (!groups.empty())
            allowed_ = allowed_calls(settings_of(slurp(unit_file), "Service"), groups);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A file of the calls allowed, less those left out; "" when there is no filter to load.
    std::string call_list(const std::set<std::string>& left_out = {}) const {
        if (under_filter.empty() || allowed_.empty())
            return "";
        const std::string path = root_ + "/calls";
        std::ofstream list(path);
        for (const std::string& c : allowed_)
            if (!left_out.count(c))
                list << c << '\n';
        return path;
    }

    std::string root_, state_, why_;
    std::set<std::string> allowed_;
};

// The filter lets the calls that read the kernel's clock state through and no call that sets the
// clock; the service's own calls stay, and calls no service needs stay out.
TEST_F(service_test, filter_reads_the_clock_state_and_never_sets_the_clock) {
    if (allowed_.empty())
        GTEST_SKIP() << why_;
    const struct {
        const char* call;
        bool allowed;
    } cases[] = {
        {"adjtimex", true},        {"clock_adjtime", true},  {"clock_gettime", true},
        {"sendto", true},          {"recvmsg", true},        {"renameat2", true},
        {"clock_settime", false},  {"clock_settime64", false}, {"settimeofday", false},
        {"stime", false},          {"reboot", false},        {"setrlimit", false},
        {"init_module", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed_.count(c.call) == 1, c.allowed) << c.call;
    // Every call of @clock but the three that read (and, with CAP_SYS_TIME, adjust) the
    // kernel's state is a setting of the clock.
    std::string why;
    std::set<std::string> clock;
    expand(syscall_groups(why), "@clock", clock);
    ASSERT_FALSE(clock.empty()) << why;
    for (const std::string& c : clock) {
        if (c != "adjtimex" && !c.starts_with("clock_adjtime")) {
            EXPECT_EQ(allowed_.count(c), 0u) << c << " sets the clock";
        }
    }
}

// Run under that filter, as the unit runs them, the service's commands mark and measure against
// chronyd and log the kernel's real tick and frequency; the same filter without the reading
// calls logs none, which is what the test must tell apart.
TEST_F(service_test, commands_under_the_filter_log_the_kernel_state) {
    if (allowed_.empty())
        GTEST_SKIP() << why_;
    if (under_filter.empty())
        GTEST_SKIP() << "no libseccomp to load a filter with";
    chronyd_server server;
    REQUIRE_CHRONYD(server);
    const auto [tick, freq] = kernel_tick_and_freq();
    ASSERT_NE(tick, 0);
    const struct {
        const char* name;
        std::set<std::string> left_out;
        bool reads;
    } cases[] = {
        {"the unit's filter", {}, true},
        {"without adjtimex and clock_adjtime", {"adjtimex", "clock_adjtime", "clock_adjtime64"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_);
        fs::create_directory(state_);
        const service_start run =
            start_service(state_, {{"SERVER", server.server4()}}, call_list(c.left_out));
        ASSERT_FALSE(run.skipped);
        for (const step& s : run.steps)
            EXPECT_EQ(s.status, 0) << s.setting << ": " << s.out << s.err;
        const std::string log = slurp(state_ + "/kronlog.log");
        ASSERT_FALSE(log.empty());
        const auto [tick_after, freq_after] = kernel_tick_and_freq();
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            const std::string expected_tick = " tick=" + std::to_string(c.reads ? tick : 0) + " ";
            EXPECT_NE(line.find(expected_tick), std::string::npos) << line;
            // A time service may steer the frequency while the test runs.
            const auto has_freq = [&](long f) {
                return line.find(" freq=" + std::to_string(f) + " ") != std::string::npos;
            };
            if (c.reads) {
                EXPECT_TRUE(has_freq(freq) || has_freq(freq_after)) << line;
            } else {
                EXPECT_TRUE(has_freq(0)) << line;
            }
        }
        EXPECT_EQ(tick_after, tick);
    }
}

// An unset server skips the service with one line that says where to name one; a value that is
// no server, or METRICS that kronlog does not take, fails it with kronlog's own line and one
// naming the file.
TEST_F(service_test, server_unset_is_skipped_and_a_bad_value_fails_naming_the_file) {
    const char* forms = "HOST, HOST:PORT or [ADDRESS]:PORT";
    const struct {
        const char* name;
        std::map<std::string, std::optional<std::string>> vars;
        bool marked;  // a run after the first, with a mark in the state directory
        bool skipped;
        const char* kronlog_says;  // kronlog's line on standard error, when it ran
    } cases[] = {
        {"as shipped", {}, false, true, nullptr},
        {"no SERVER line", {{"SERVER", std::nullopt}}, false, true, nullptr},
        {"SERVER unset after a mark", {}, true, true, nullptr},
        {"a port too large", {{"SERVER", "ntp.example.org:65536"}}, false, false,
         "kronlog: 'ntp.example.org:65536' is no server: HOST, HOST:PORT or [ADDRESS]:PORT"},
        {"an address without its colon", {{"SERVER", "[::1]123"}}, false, false,
         "kronlog: '[::1]123' is no server"},
        {"METRICS without --metrics=",
         {{"SERVER", "127.0.0.1:9"}, {"METRICS", "/var/lib/prometheus/node-exporter/kronlog.prom"}},
         true, false, "kronlog: unknown argument '/var/lib/prometheus/node-exporter/kronlog.prom'"},
    };
    const std::string mark = "12 0 0 0\r\n3 1 1990";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_);
        fs::create_directory(state_);
        if (c.marked)
            std::ofstream(state_ + "/kronlog.dat") << mark;
        const service_start run = start_service(state_, c.vars, call_list());
        EXPECT_EQ(run.skipped, c.skipped);
        EXPECT_EQ(run.failed, !c.skipped);
        std::string said, kronlog_err, after;
        for (const step& s : run.steps) {
            said += s.out + s.err;
            if (s.setting == "ExecStartPre" || s.setting == "ExecStart")
                kronlog_err += s.err;
            if (s.setting == "ExecStopPost")
                after += s.out + s.err;
        }
        if (c.skipped) {
            ASSERT_EQ(run.steps.front().setting, "ExecCondition");
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find("/etc/default/kronlog"), std::string::npos) << said;
            EXPECT_NE(said.find(forms), std::string::npos) << said;
        } else {
            EXPECT_NE(kronlog_err.find(c.kronlog_says), std::string::npos) << kronlog_err;
            EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
            EXPECT_NE(after.find("/etc/default/kronlog"), std::string::npos) << after;
        }
        // Nothing was marked or logged.
        if (c.marked)
            EXPECT_EQ(slurp(state_ + "/kronlog.dat"), mark);
        else
            EXPECT_FALSE(fs::exists(state_ + "/kronlog.dat"));
        EXPECT_FALSE(fs::exists(state_ + "/kronlog.log"));
    }
}

}  // namespace
}  // namespace kronlog::test
