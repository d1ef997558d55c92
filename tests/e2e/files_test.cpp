// The command line against faulty files: temporaries a killed mark left behind, a mark brought
// back that is in use already or that no mark file could hold, a log that refuses its line, a
// read-only setup, and a kill between the write of a mark where it stands and its cut.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logfile.hpp"
#include "core/metrics.hpp"
#include "kronlog_fixture.hpp"
#include "ntp_responder.hpp"
#include "prometheus_tools.hpp"

namespace kronlog::e2e {
namespace {

const std::string state =
    " boot=e2e-boot-0 rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40";

std::string mark_line(const std::string& seven, long long utc) {
    return "mark mark=" + seven + " utc=" + std::to_string(utc) + ".000000000" + state + "\r\n";
}

const std::string first_mark = "12 0 0 0\r\n3 1 1990";
const std::string second_mark = "8 30 0 0\r\n4 10 1990";
const std::string two_marks =
    mark_line("12,0,0,0,3,1,1990", 636292800) + mark_line("8,30,0,0,4,10,1990", 639729000);

// Whether text is a mark as kronlog reads one: seven numbers in range, anything after them.
bool holds_mark(const std::string& text) {
    std::istringstream in(text);
    long v[7];
    for (long& x : v)
        if (!(in >> x))
            return false;
    const long lo[7] = {0, 0, 0, 0, 1, 1, 1};
    const long hi[7] = {23, 59, 59, 99, 12, 31, 9999};
    for (int i = 0; i < 7; ++i)
        if (v[i] < lo[i] || v[i] > hi[i])
            return false;
    return true;
}

const char* const as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

class files_test : public kronlog_test {
protected:
    // Runs kronlog with args in the pane; its status, and its standard output in out.
    int run(const std::vector<std::string>& args, std::string& out, const std::string& prefix = "") {
        const int r = start({.redirect = ">" + root_path("out"), .prefix = prefix, .args = args});
        const auto status = wait_exit(r);
        out = read_file(root_path("out"));
        err = stderr_of(r);
        return status.value_or(-1);
    }

    void age(const std::string& name, int seconds) {
        const timespec then{std::time(nullptr) - seconds, 0};
        const timespec times[2] = {then, then};
        ASSERT_EQ(::utimensat(AT_FDCWD, work_path(name).c_str(), times, 0), 0);
    }

    std::string err;
};

// Each command, the failing ones too, removes the temporary file a mark killed more than a
// minute ago left, and leaves one that a mark under way may still be writing.
TEST_F(files_test, every_command_removes_stale_temporaries) {
    const std::vector<std::vector<std::string>> commands = {
        {"--mark"},        {"--ntp", "127.0.0.1:1"},   {"--history"},
        {"--history", "--all"}, {"--exclude", "636292800.000000000"},
        {"--include", "636292800.000000000"}, {"--restore-mark", "1"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        // The pane's shell stays in the directory: only what is in it goes.
        for (const auto& e : std::filesystem::directory_iterator(work_))
            std::filesystem::remove_all(e.path());
        write_file(work_path("kronlog.dat.Ab12Cd"), "1 2 3");
        write_file(work_path("kronlog.dat~.Xy98Zw"), "1 2 3");
        write_file(work_path("kronlog.dat.Fresh1"), "1 2 3");
        age("kronlog.dat.Ab12Cd", 120);
        age("kronlog.dat~.Xy98Zw", 120);
        std::string out;
        run(args, out);
        EXPECT_FALSE(exists(work_path("kronlog.dat.Ab12Cd"))) << err;
        EXPECT_FALSE(exists(work_path("kronlog.dat~.Xy98Zw")));
        EXPECT_TRUE(exists(work_path("kronlog.dat.Fresh1")));
    }
}

// The mark in use brought back changes nothing: kronlog.dat~ keeps the mark before it.
TEST_F(files_test, restoring_the_mark_in_use_changes_nothing) {
    write_file(work_path("kronlog.log"), two_marks);
    write_file(work_path("kronlog.dat"), second_mark);
    write_file(work_path("kronlog.dat~"), first_mark);
    std::string out;
    EXPECT_EQ(run({"--restore-mark", "2"}, out), 0) << err;
    EXPECT_EQ(out, "Mark 2, 4-10-1990 08:30:00.00, is the mark in use already: nothing was "
                   "changed.\n");
    EXPECT_EQ(read_file(work_path("kronlog.dat")), second_mark);
    EXPECT_EQ(read_file(work_path("kronlog.dat~")), first_mark);
    EXPECT_EQ(read_file(work_path("kronlog.log")), two_marks);
}

// A mark line edited by hand into one no mark file can hold is refused, and nothing is written.
TEST_F(files_test, restore_refuses_a_mark_no_mark_file_can_hold) {
    for (const char* seven : {"24,0,0,0,3,1,1990", "12,0,0,0,3,1,10000", "12,60,0,0,3,1,1990",
                              "12,0,0,100,3,1,1990", "12,0,0,0,13,1,1990", "12,0,0,0,3,0,1990"}) {
        SCOPED_TRACE(seven);
        const std::string log = mark_line(seven, 636292800);
        write_file(work_path("kronlog.log"), log);
        write_file(work_path("kronlog.dat"), second_mark);
        std::string out;
        EXPECT_EQ(run({"--restore-mark", "1"}, out), 1);
        EXPECT_EQ(err, "kronlog: mark 1 of kronlog.log is no mark a mark file can hold.\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(read_file(work_path("kronlog.dat")), second_mark);
        EXPECT_FALSE(exists(work_path("kronlog.dat~")));
        EXPECT_EQ(read_file(work_path("kronlog.log")), log);
    }
}

// A log the user may read but not write: the mark is brought back, but the command fails, as
// --mark does in the same state.
TEST_F(files_test, restore_fails_when_the_log_refuses_its_line) {
    write_file(work_path("kronlog.log"), two_marks);
    write_file(work_path("kronlog.dat"), second_mark);
    ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
    std::string out;
    EXPECT_EQ(run({"--restore-mark", "1"}, out, as_nobody), 1);
    EXPECT_EQ(err, "kronlog: cannot write kronlog.log: Permission denied.\n");
    EXPECT_EQ(read_file(work_path("kronlog.dat")), first_mark);
    EXPECT_EQ(read_file(work_path("kronlog.dat~")), second_mark);
    EXPECT_EQ(read_file(work_path("kronlog.log")), two_marks);
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
}

// A directory and files that belong to another user: every command that writes fails with exit
// 1 and says why, claims nothing on its standard output, and leaves every file as it was. A
// measurement against a server prints what it found, and says that the log did not take it.
TEST_F(files_test, a_read_only_setup_fails_every_command_that_writes) {
    const std::string log = two_marks +
                            "measure mark=8,30,0,0,4,10,1990 source=key "
                            "reference=12,0,0,0,5,1,1990 reading=641563200.000000000 "
                            "clock=12,0,1,0,5,1,1990 ahead=1.00 elapsed=1834200.00 ppm=- bound=- "
                            "act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
                            state + "\r\n" +
                            "measure mark=8,30,0,0,4,10,1990 source=key "
                            "reference=12,0,0,0,5,2,1990 reading=641649600.000000000 "
                            "clock=12,0,1,0,5,2,1990 ahead=1.00 elapsed=1920600.00 ppm=- bound=- "
                            "act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
                            state + "\r\nexclude id=641649600.000000000\r\n";
    write_file(work_path("kronlog.log"), log);
    write_file(work_path("kronlog.dat"), second_mark);
    test::responder_options o;
    o.real_clock = true;
    o.ahead_ns = 2'000'000'000;
    const test::ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    const struct {
        std::vector<std::string> args;
        const char* says;
        std::string out_holds = "";  // "": nothing on standard output
    } cases[] = {
        {{"--ntp", responder.server(), "--samples", "1"},
         "kronlog: cannot write kronlog.log: Permission denied.\n",
         " s behind " + responder.server() + ", +- "},
        {{"--mark"},
         "kronlog: not marked: the old mark cannot be kept as kronlog.dat~ (Permission denied).\n"},
        {{"--exclude", "641563200.000000000"},
         "kronlog: cannot write kronlog.log: Permission denied.\n"},
        {{"--include", "641649600.000000000"},
         "kronlog: cannot write kronlog.log: Permission denied.\n"},
        {{"--restore-mark", "1"},
         "kronlog: mark 1 not restored; the mark there cannot be kept as kronlog.dat~: "
         "Permission denied.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::string out;
        EXPECT_EQ(run(c.args, out, as_nobody), 1);
        EXPECT_EQ(err, c.says);
        if (!c.out_holds.empty())
            EXPECT_TRUE(out.starts_with("The clock is ") &&
                        out.find(c.out_holds) != std::string::npos)
                << out;
        else
            EXPECT_EQ(out, "");
        EXPECT_EQ(read_file(work_path("kronlog.dat")), second_mark);
        EXPECT_EQ(read_file(work_path("kronlog.log")), log);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

// In a directory that takes no new file, the mark and its backup are rewritten where they stand.
// Killed between the write and the cut of either, each file still holds a whole mark, and
// kronlog.dat~ the old one once it has been cut.
TEST_F(files_test, a_kill_between_the_rewrite_and_its_cut_leaves_whole_marks) {
    if (!exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    // Longer than any new mark, with a tail the reader passes over, so that a new mark written
    // over it leaves digits of the tail straight after its year until they are cut.
    const std::string old_mark = "1 2 3 4\r\n5 6 1990 " + std::string(25, '7');
    for (const int when : {1, 2}) {
        SCOPED_TRACE("killed at ftruncate " + std::to_string(when));
        ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
        write_file(work_path("kronlog.dat"), old_mark);
        write_file(work_path("kronlog.dat~"), "");
        ASSERT_EQ(::chmod(work_.c_str(), 0555), 0);
        std::string out;
        const int status =
            run({"--mark"}, out,
                "setpriv --bounding-set=-dac_override,-dac_read_search,-fowner strace -f -qq "
                "-o /dev/null -e inject=ftruncate:signal=KILL:when=" + std::to_string(when));
        EXPECT_EQ(status, 128 + SIGKILL) << err;
        const std::string mark = read_file(work_path("kronlog.dat"));
        const std::string backup = read_file(work_path("kronlog.dat~"));
        EXPECT_TRUE(holds_mark(mark)) << mark;
        EXPECT_TRUE(holds_mark(backup)) << backup;
        EXPECT_EQ(backup, old_mark);
        if (when == 2) {
            EXPECT_FALSE(mark.starts_with("1 2 3 4\r\n")) << "the new mark was written";
        }
    }
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
}

// Runs of kronlog outside the pane, for two runs side by side and for an output that nobody
// reads: each without the right to set the clock, in the test's directory.
class direct_test : public files_test {
protected:
    // Starts prefix (a program with its arguments, or nothing) running kronlog with args, its
    // standard output on out (when -1, the file err_name.out) and its standard error in the file
    // err_name, both beside the work directory.
    pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                int out = -1, const std::string& err_name = "err") {
        std::vector<std::string> words = {"/usr/bin/setpriv", "--bounding-set=-sys_time",
                                          "--inh-caps=-sys_time"};
        words.insert(words.end(), prefix.begin(), prefix.end());
        words.push_back(kronlog_binary);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // LeakSanitizer cannot look at a process that strace traces, and would fail its end.
        const bool traced = !prefix.empty() && prefix.front() == "strace";
        std::vector<std::string> env_words;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("ASAN_OPTIONS="))
                env_words.emplace_back(*e);
        if (traced)
            env_words.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& w : env_words)
            envp.push_back(w.data());
        envp.push_back(nullptr);
        const std::string err_path = root_path(err_name);
        const std::string out_path = root_path(err_name + ".out");
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only system calls from here: the responder's thread may hold a lock of the heap.
            if (::chdir(work_.c_str()) != 0)
                ::_exit(126);
            ::signal(SIGPIPE, SIG_DFL);
            const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(e, 2);
            ::dup2(out >= 0 ? out : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    // The status of pid once it has ended: its exit status, or 128 plus the signal that ended it;
    // -1 when it is still there after the fixture's patience, and then it is killed.
    int wait_for_end(pid_t pid) {
        const auto give_up = std::chrono::steady_clock::now() + patience * 3;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (r < 0 || std::chrono::steady_clock::now() > give_up) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int run_direct(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        const int status = wait_for_end(spawn(args, prefix));
        err = read_file(root_path("err"));
        return status;
    }

    // The system calls of a run of kronlog with args, by name, in order, as strace sees them.
    std::vector<std::string> calls_of(const std::vector<std::string>& args,
                                      std::vector<std::string>& lines) {
        const std::string trace = root_path("trace");
        EXPECT_EQ(run_direct(args, {"strace", "-qq", "-o", trace}), 0) << err;
        std::vector<std::string> names;
        lines.clear();
        std::istringstream in(read_file(trace));
        for (std::string l; std::getline(in, l);) {
            const auto open = l.find('(');
            if (l.starts_with("+++") || l.starts_with("---") || open == std::string::npos)
                continue;
            names.push_back(l.substr(0, open));
            lines.push_back(l);
        }
        return names;
    }

    // Runs kronlog with args killed on entering call i of calls; its status. A sanitizer's runtime
    // may make a call or two more or fewer before kronlog's own begin, so that the kill comes a
    // call early or not at all: a run not killed must have ended well, and most must be killed.
    int killed_at(const std::vector<std::string>& args, const std::vector<std::string>& calls,
                  std::size_t i) {
        int nth = 0;
        for (std::size_t j = 0; j <= i; ++j)
            nth += calls[j] == calls[i];
        return run_direct(args, {"strace", "-qq", "-o", root_path("trace-kill"), "-e",
                                 "trace=" + calls[i], "-e",
                                 "inject=" + calls[i] + ":signal=KILL:when=" + std::to_string(nth)});
    }

    // The names in the work directory.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work_))
            names.insert(e.path().filename().string());
        return names;
    }

    void clear_work() {
        for (const auto& e : std::filesystem::directory_iterator(work_))
            std::filesystem::remove_all(e.path());
    }
};

bool have_strace() { return ::access("/usr/bin/strace", X_OK) == 0; }

const std::string a_measure =
    "measure mark=8,30,0,0,4,10,1990 source=key reference=12,0,0,0,5,1,1990 "
    "reading=641563200.000000000 clock=12,0,1,0,5,1,1990 ahead=1.00 elapsed=1834200.00 ppm=- "
    "bound=- act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
    state + "\r\n";

// Killed at every system call from the moment the old mark is kept to its end, a mark leaves
// kronlog.dat holding the old mark or the new one, and never the new one without its whole line
// in the log: the line goes in first.
TEST_F(direct_test, a_mark_killed_at_any_step_is_never_without_its_line) {
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed";
    const auto set_up = [&] {
        clear_work();
        write_file(work_path("kronlog.dat"), second_mark);
        write_file(work_path("kronlog.log"), two_marks);
    };
    set_up();
    std::vector<std::string> lines;
    const std::vector<std::string> calls = calls_of({"--mark"}, lines);
    std::size_t from = calls.size();
    for (std::size_t i = 0; i < calls.size() && from == calls.size(); ++i)
        if (calls[i] == "rename" && lines[i].find("\"kronlog.dat~\")") != std::string::npos)
            from = i + 1;
    ASSERT_LT(from, calls.size()) << "no backup was renamed into place";
    int new_marks = 0;
    std::size_t kills = 0;
    for (std::size_t i = from; i < calls.size(); ++i) {
        SCOPED_TRACE("killed at " + lines[i]);
        set_up();
        const int status = killed_at({"--mark"}, calls, i);
        EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status << " " << err;
        kills += status == 128 + SIGKILL;
        const std::string mark = read_file(work_path("kronlog.dat"));
        const std::string log = read_file(work_path("kronlog.log"));
        ASSERT_TRUE(holds_mark(mark)) << mark;
        EXPECT_EQ(read_file(work_path("kronlog.dat~")), second_mark);
        EXPECT_TRUE(log.starts_with(two_marks)) << log;
        if (mark == second_mark)
            continue;
        ++new_marks;
        std::istringstream in(mark);
        std::string seven;
        for (long v; in >> v;)
            seven += (seven.empty() ? "" : ",") + std::to_string(v);
        const auto at = log.find("mark mark=" + seven + " ");
        ASSERT_NE(at, std::string::npos) << "the new mark " << seven << " has no line:\n" << log;
        EXPECT_NE(log.find("\r\n", at), std::string::npos) << "its line is not whole";
    }
    EXPECT_GT(new_marks, 0) << "no kill came after the new mark was in place";
    EXPECT_GT(kills * 2, calls.size() - from) << "most runs were not killed";
}

// One run's line that fails to reach the disk is cut off again under the log's lock, and only
// it: the line another run appended meanwhile stays, and that run's success was true. The first
// run's flush of its line is held up, then fails; the second waits for the lock meanwhile.
TEST_F(direct_test, a_failed_append_never_cuts_off_another_runs_line) {
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed";
    const std::string log = two_marks + a_measure;
    write_file(work_path("kronlog.log"), log);
    write_file(work_path("kronlog.dat"), second_mark);
    test::responder_options o;
    o.real_clock = true;
    const test::ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    const pid_t slow = spawn({"--ntp", responder.server(), "--samples", "1"},
                             {"strace", "-qq", "-o", root_path("trace-slow"), "-e", "trace=fsync",
                              "-e", "inject=fsync:error=EIO:delay_enter=3s:when=1"},
                             -1, "err-slow");
    ASSERT_GT(slow, 0);
    // Its line is written and its flush held up: now the other run comes.
    ASSERT_TRUE(tmux().wait_for([&](const screen_capture&) {
        return read_file(work_path("kronlog.log")).find("source=ntp:") != std::string::npos;
    })) << read_file(root_path("err-slow"));
    const pid_t quick = spawn({"--exclude", "641563200.000000000"}, {}, -1, "err-quick");
    EXPECT_EQ(wait_for_end(quick), 0) << read_file(root_path("err-quick"));
    EXPECT_EQ(wait_for_end(slow), 1);
    EXPECT_EQ(read_file(root_path("err-slow")),
              "kronlog: cannot write kronlog.log: Input/output error.\n");
    EXPECT_EQ(read_file(work_path("kronlog.log")),
              log + "exclude id=641563200.000000000\r\n");
}

// A reader of the answer that has gone (kronlog --ntp ... | true) makes the answer a failed
// write, told once the measurement is logged and the metrics are written: status 1, not a death
// by SIGPIPE in the middle.
TEST_F(direct_test, an_answer_nobody_reads_fails_after_the_work_is_done) {
    write_file(work_path("kronlog.log"), two_marks);
    write_file(work_path("kronlog.dat"), second_mark);
    test::responder_options o;
    o.real_clock = true;
    const test::ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid =
        spawn({"--ntp", responder.server(), "--samples", "1", "--metrics", "k.prom"}, {}, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(wait_for_end(pid), 1);
    EXPECT_EQ(read_file(root_path("err")), "kronlog: write error: Broken pipe\n");
    EXPECT_NE(read_file(work_path("kronlog.log")).find("source=ntp:"), std::string::npos);
    EXPECT_TRUE(read_file(work_path("k.prom")).starts_with("# HELP kronlog_mark_timestamp_seconds"));
}

// --metrics writes nothing but a regular file: whatever else stands at its name stays as it was,
// with one line that says why and status 1, and nothing new comes beside it. A directory that
// takes no new file is refused too, even where the file itself could be rewritten.
TEST_F(direct_test, metrics_refuse_what_is_not_a_regular_file) {
    write_file(work_path("kronlog.log"), two_marks + a_measure);
    write_file(work_path("kronlog.dat"), second_mark);
    const std::string dir = work_path("out");
    std::filesystem::create_directory(dir);
    struct stat proc_before {};
    ASSERT_EQ(::lstat("/proc/version", &proc_before), 0);
    const std::string proc_text = read_file("/proc/version");
    int listener = -1;
    const struct {
        const char* what;
        std::function<bool()> make;  // false: cannot be made here, the case is skipped
        std::string target;          // relative to the work directory
        std::string why;
        bool as_nobody = false;
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo((dir + "/k.prom").c_str(), 0666) == 0; }, "out/k.prom",
         "it is not a regular file"},
        {"a socket",
         [&] {
             listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             const std::string path = dir + "/k.prom";
             if (path.size() >= sizeof a.sun_path)
                 return false;
             path.copy(a.sun_path, path.size());
             return ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
         },
         "out/k.prom", "it is not a regular file"},
        {"a device node of the test's own (the numbers of /dev/full)",
         [&] { return ::mknod((dir + "/k.prom").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
         "out/k.prom", "it is not a regular file"},
        {"a directory", [&] { return std::filesystem::create_directory(dir + "/k.prom"); },
         "out/k.prom", "it is not a regular file"},
        {"a symbolic link to a regular file",
         [&] {
             write_file(dir + "/target", "kept\n");
             return ::symlink("target", (dir + "/k.prom").c_str()) == 0;
         },
         "out/k.prom", "it is a symbolic link"},
        {"a file of /proc, read-only", [] { return true; }, "/proc/version",
         "it is not a regular file"},
        {"a writable file in a directory that takes no new file",
         [&] {
             write_file(dir + "/k.prom", "# old\n");
             return ::chmod((dir + "/k.prom").c_str(), 0666) == 0 && ::chmod(dir.c_str(), 0555) == 0 &&
                    ::chmod(work_.c_str(), 0755) == 0;
         },
         "out/k.prom", "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(dir.c_str(), 0755);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        if (!c.make()) {
            ADD_FAILURE() << "cannot be made here: " << std::strerror(errno);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(c.target.starts_with("/") ? c.target.c_str()
                                                    : work_path(c.target).c_str(),
                          &before),
                  0);
        const std::set<std::string> in_dir = [&] {
            std::set<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir))
                names.insert(e.path().filename().string());
            return names;
        }();
        std::vector<std::string> prefix;
        if (c.as_nobody)
            prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        EXPECT_EQ(run_direct({"--history", "--metrics", c.target}, prefix), 1);
        EXPECT_EQ(err, "kronlog: cannot write " + c.target + ": " + c.why + ".\n");
        struct stat after {};
        ASSERT_EQ(::lstat(c.target.starts_with("/") ? c.target.c_str()
                                                    : work_path(c.target).c_str(),
                          &after),
                  0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        std::set<std::string> now;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            now.insert(e.path().filename().string());
        EXPECT_EQ(now, in_dir);
        if (c.as_nobody) {
            EXPECT_EQ(read_file(dir + "/k.prom"), "# old\n");
        }
        if (listener >= 0) {
            ::close(listener);
            listener = -1;
        }
    }
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(read_file("/proc/version"), proc_text);
    struct stat proc_after {};
    ASSERT_EQ(::lstat("/proc/version", &proc_after), 0);
    EXPECT_EQ(proc_after.st_ino, proc_before.st_ino);
    EXPECT_EQ(read_file(dir + "/../kronlog.dat"), second_mark);
}

// Killed at any system call of writing the metrics, --history leaves the old file or the new
// one whole, never a part; a temporary file left by a kill between its naming and the rename is
// removed by the next run once it is a minute old.
TEST_F(direct_test, metrics_killed_at_any_step_leave_the_old_file_or_the_new) {
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed";
    std::string why;
    const std::string promtool = test::promtool_binary(why);
    const std::string old_prom = "# HELP old_gauge An older file.\n# TYPE old_gauge gauge\nold_gauge 1\n";
    const auto set_up = [&] {
        clear_work();
        write_file(work_path("kronlog.log"), two_marks + a_measure);
        write_file(work_path("kronlog.dat"), second_mark);
        write_file(work_path("k.prom"), old_prom);
    };
    set_up();
    const std::vector<std::string> args = {"--history", "--metrics", "k.prom"};
    std::vector<std::string> lines;
    const std::vector<std::string> calls = calls_of(args, lines);
    std::size_t from = calls.size();
    for (std::size_t i = 0; i < calls.size() && from == calls.size(); ++i)
        if (lines[i].find("O_TMPFILE") != std::string::npos)
            from = i;
    ASSERT_LT(from, calls.size()) << "the metrics were not written to an unnamed file";
    int left_behind = 0;
    std::size_t kills = 0;
    for (std::size_t i = from; i < calls.size(); ++i) {
        SCOPED_TRACE("killed at " + lines[i]);
        set_up();
        const int status = killed_at(args, calls, i);
        EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status << " " << err;
        kills += status == 128 + SIGKILL;
        const std::string prom = read_file(work_path("k.prom"));
        if (prom != old_prom) {
            EXPECT_TRUE(prom.starts_with("# HELP kronlog_mark_timestamp_seconds")) << prom;
            if (!promtool.empty()) {
                const test::tool_output lint = test::run_tool({promtool, "check", "metrics"}, prom);
                EXPECT_EQ(lint.status, 0) << lint.text;
            }
        }
        std::set<std::string> names = entries();
        for (const char* n : {"kronlog.log", "kronlog.dat", "k.prom"})
            names.erase(n);
        if (names.empty())
            continue;
        ++left_behind;
        ASSERT_EQ(names.size(), 1u);
        const std::string tmp = *names.begin();
        EXPECT_TRUE(tmp.starts_with("k.prom.") && tmp.size() == 13) << tmp;
        age(tmp, 120);
        EXPECT_EQ(run_direct(args), 0) << err;
        EXPECT_FALSE(exists(work_path(tmp))) << "a stale temporary file stays";
    }
    EXPECT_GT(left_behind, 0) << "no kill came between the naming and the rename";
    EXPECT_GT(kills * 2, calls.size() - from) << "most runs were not killed";
}

// Every run with --metrics clears away the temporary files of its metrics file that a killed
// run left more than a minute ago, in the file's own directory, and leaves a fresh one, which a
// run under way may still be writing.
TEST_F(direct_test, metrics_runs_remove_their_stale_temporaries) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--history", "--metrics", "out/k.prom"},
          std::vector<std::string>{"--ntp", "127.0.0.1:1", "--samples", "1", "--metrics",
                                   "out/k.prom"}}) {
        SCOPED_TRACE(args.front());
        clear_work();
        std::filesystem::create_directory(work_path("out"));
        for (const char* name : {"out/k.prom.Ab12Cd", "out/k.prom.Fresh1", "out/other.Ab12Cd"})
            write_file(work_path(name), "x");
        age("out/k.prom.Ab12Cd", 120);
        age("out/other.Ab12Cd", 120);
        run_direct(args);
        EXPECT_FALSE(exists(work_path("out/k.prom.Ab12Cd"))) << err;
        EXPECT_TRUE(exists(work_path("out/k.prom.Fresh1")));
        EXPECT_TRUE(exists(work_path("out/other.Ab12Cd")));
    }
}

// --history labels the figures with the server's name as --ntp was given it, whatever bytes the
// log had to write as \xNN, so that one server is one series whichever wrote the file, and the
// collector takes it.
TEST_F(direct_test, history_labels_the_server_as_ntp_does) {
    std::string why;
    const std::string promtool = test::promtool_binary(why);
    for (const std::string& host :
         {std::string("back\\slash"), std::string("latin1-\xe9"), std::string("a b")}) {
        SCOPED_TRACE(host);
        clear_work();
        network_measurement n{};
        n.mark = {8, 30, 0, 0, 4, 10, 1990};
        n.host = host;
        n.server = "127.0.0.1:123";
        n.at = {641563200, 0};
        n.reference = {12, 0, 0, 0, 5, 1, 1990};
        n.ahead = 1.0;
        n.elapsed = 1834200.0;
        n.error = 0.001;
        n.state = {"e2e-boot-0", 0, 0, 10000, 0, 100, 0x40, false};
        write_file(work_path("kronlog.log"), two_marks + format_network_measure_line(n) + "\r\n");
        write_file(work_path("kronlog.dat"), second_mark);
        ASSERT_EQ(run_direct({"--history", "--metrics", "k.prom"}), 0) << err;
        const std::string prom = read_file(work_path("k.prom"));
        EXPECT_NE(prom.find(",server=\"" + label_value(host) + "\",source=\"ntp\"}"),
                  std::string::npos)
            << prom;
        if (!promtool.empty()) {
            const test::tool_output lint = test::run_tool({promtool, "check", "metrics"}, prom);
            EXPECT_EQ(lint.status, 0) << lint.text;
        }
    }
}

}  // namespace
}  // namespace kronlog::e2e
