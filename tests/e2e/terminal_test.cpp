// What kronlog does to the terminal: every way out gives it back as it was found, and terminals
// it cannot use are refused before anything is sent to them.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

struct leaving_case {
    const char* name;
    const char* key;  // a key sent to the pane, or null
    int signal;       // else a signal sent to the process
    int status;
};

void PrintTo(const leaving_case& c, std::ostream* os) { *os << c.name; }

class leaving_test : public kronlog_test, public ::testing::WithParamInterface<leaving_case> {};

TEST_P(leaving_test, gives_the_terminal_back_with_its_status) {
    const leaving_case& c = GetParam();
    const std::string output = root_path("pane-output");
    tmux().pipe_to(output);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"}, "4-10-1990  12:00:05");
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);
    if (c.key) {
        tmux().key(c.key);
    } else {
        ASSERT_EQ(::kill(pid, c.signal), 0);
    }
    EXPECT_EQ(wait_exit(run), c.status) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_EQ(process_state(pid), 0) << "kronlog is still there";
    // Pastes were asked for in brackets and the mouse turned off, and the brackets were undone.
    tmux().stop_pipe();
    const std::string sent = read_file(output);
    const std::size_t on = sent.find("\033[?2004h");
    EXPECT_NE(on, std::string::npos) << "bracketed paste never asked for";
    EXPECT_NE(sent.find("\033[?1000l"), std::string::npos) << "mouse reports never turned off";
    const std::size_t off = sent.rfind("\033[?2004l");
    EXPECT_TRUE(off != std::string::npos && off > sent.rfind("\033[?2004h"))
        << "bracketed paste left on";
}

INSTANTIATE_TEST_SUITE_P(ways_out, leaving_test,
                         ::testing::Values(leaving_case{"choice_5", "5", 0, 0},
                                           leaving_case{"ctrl_c", "C-c", 0, 130},
                                           leaving_case{"ctrl_backslash", "C-\\", 0, 131},
                                           leaving_case{"sigterm", nullptr, SIGTERM, 143},
                                           leaving_case{"sighup", nullptr, SIGHUP, 129},
                                           leaving_case{"sigint", nullptr, SIGINT, 130},
                                           leaving_case{"sigusr1", nullptr, SIGUSR1, 138},
                                           leaving_case{"sigusr2", nullptr, SIGUSR2, 140},
                                           leaving_case{"sigpipe", nullptr, SIGPIPE, 141},
                                           leaving_case{"sigxcpu", nullptr, SIGXCPU, 152},
                                           leaving_case{"sigxfsz", nullptr, SIGXFSZ, 153},
                                           leaving_case{"sigvtalrm", nullptr, SIGVTALRM, 154},
                                           leaving_case{"sigprof", nullptr, SIGPROF, 155},
                                           leaving_case{"sigtrap", nullptr, SIGTRAP, 133},
                                           leaving_case{"sigsys", nullptr, SIGSYS, 159},
                                           leaving_case{"sigpwr", nullptr, SIGPWR, 158},
                                           leaving_case{"sigio", nullptr, SIGIO, 157},
                                           leaving_case{"sigstkflt", nullptr, SIGSTKFLT, 144},
                                           leaving_case{"sigrtmin", nullptr, 34, 162},
                                           leaving_case{"sigrtmax", nullptr, 64, 192}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that nobody reads: a pseudo-terminal whose other side is never read, filled by the
// repaints of resizes until kronlog is held in its write. A leaving signal, or Ctrl-C typed into
// it, still ends kronlog at once, with the signal's status and the terminal's modes given back.
struct unread_case {
    const char* name;
    int signal;          // sent to kronlog, or 0
    const char* typed;   // else typed into the terminal
    int status;
};

void PrintTo(const unread_case& c, std::ostream* os) { *os << c.name; }

class unread_terminal_test : public ::testing::TestWithParam<unread_case> {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    // Whether kronlog sits blocked in a write to the terminal, as far as the kernel tells: a
    // process that runs, or is only passing through a signal handler, shows no such call.
    bool writing() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/syscall");
        long nr = -1;
        std::string fd;
        f >> nr >> fd;
#if defined(__x86_64__)
        return nr == 1 && fd == "0x1";
#else
        return nr >= 0;
#endif
    }

    // Whether a signal waits for kronlog that would take it out of its write for a moment.
    bool signal_pending() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
        unsigned long long pending = 0;
        unsigned long long blocked = 0;
        for (std::string line; std::getline(f, line);) {
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
                pending |= std::stoull(line.substr(7), nullptr, 16);
            else if (line.starts_with("SigBlk:"))
                blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        return (pending & ~blocked) != 0;
    }

    // Resizes the terminal, each time a repaint kronlog must write, until kronlog is held in a
    // write with nothing left to take it out: the terminal is full and stays so.
    bool fill_terminal(winsize& ws) {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        for (int i = 0; !writing(); ++i) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            ws.ws_col = static_cast<unsigned short>(i % 2 ? 80 : 81);
            if (::ioctl(master_, TIOCSWINSZ, &ws) != 0)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        while (!(writing() && !signal_pending())) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
};

TEST_P(unread_terminal_test, ends_kronlog_within_two_seconds) {
    const unread_case& c = GetParam();
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    char dir[] = "/tmp/kronlog-unread-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // The modes kronlog finds are read before it can change them: once it runs, a slow start of
    // this side would read its own modes instead.
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        ::close(master_);
        if (::login_tty(slave) != 0 || ::chdir(dir) != 0)
            ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::execlp("setpriv", "setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time",
                 kronlog_binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    // kronlog has taken the terminal over once echo is off.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    termios now{};
    while (::tcgetattr(master_, &now) == 0 && (now.c_lflag & ECHO) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(now.c_lflag & ECHO) << "kronlog never took the terminal";
    ASSERT_TRUE(fill_terminal(ws)) << "the terminal never filled";

    const auto sent = std::chrono::steady_clock::now();
    if (c.signal) {
        ASSERT_EQ(::kill(pid_, c.signal), 0);
    } else {
        ASSERT_EQ(::write(master_, c.typed, std::strlen(c.typed)),
                  static_cast<ssize_t>(std::strlen(c.typed)));
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < 2s)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ended, pid_) << "kronlog still runs 2 s after the signal";
    pid_ = -1;
    // Ended by the signal itself, as its default action would have ended it: the shell tells
    // the same status, but a parent sees the signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(128 + WTERMSIG(status), c.status);
    ASSERT_EQ(::tcgetattr(master_, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag) << "the terminal's modes were not given back";
    EXPECT_EQ(now.c_iflag, before.c_iflag) << "the terminal's modes were not given back";
    ::rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(ways_out, unread_terminal_test,
                         ::testing::Values(unread_case{"sigterm", SIGTERM, nullptr, 143},
                                           unread_case{"sighup", SIGHUP, nullptr, 129},
                                           unread_case{"sigint", SIGINT, nullptr, 130},
                                           unread_case{"ctrl_c", 0, "\x03", 130},
                                           unread_case{"sigusr1", SIGUSR1, nullptr, 138},
                                           unread_case{"sigrtmin", 34, nullptr, 162}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal too small for the 80 x 25 screen is refused with one line on standard error, and
// nothing at all is sent to it: no alternate screen, no clearing, no colour.
class small_terminal_test : public kronlog_test,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(small_terminal_test, is_refused_untouched) {
    const auto [cols, rows] = GetParam();
    new_session({.cols = cols, .rows = rows});
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    const std::string output = root_path("pane-output");
    tmux().pipe_to(output);
    const int run = start({.faketime = "1990-04-10 12:00:05.5"});
    EXPECT_EQ(wait_exit(run), 1);
    const std::string err = stderr_of(run);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("80x25"), std::string::npos) << err;
    EXPECT_NE(err.find(size), std::string::npos) << err;

    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) { return s.contains("EXIT=1"); }));
    EXPECT_TRUE(terminal_left_sane(run));
    tmux().stop_pipe();
    const std::string sent = read_file(output);
    EXPECT_NE(sent.find("EXIT=1"), std::string::npos);
    EXPECT_EQ(sent.find('\033'), std::string::npos) << "escape sequences reached the terminal";
}

INSTANTIATE_TEST_SUITE_P(sizes, small_terminal_test,
                         ::testing::Values(std::pair{70, 20}, std::pair{79, 25}, std::pair{80, 24}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

struct not_terminal_case {
    const char* name;
    const char* redirect;
};

void PrintTo(const not_terminal_case& c, std::ostream* os) { *os << c.name; }

class not_terminal_test : public kronlog_test,
                          public ::testing::WithParamInterface<not_terminal_case> {};

TEST_P(not_terminal_test, is_refused_with_a_message) {
    const int run = start({.faketime = "1990-04-10 12:00:05.5", .redirect = GetParam().redirect});
    EXPECT_EQ(wait_exit(run), 1);
    const std::string err = stderr_of(run);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("terminal"), std::string::npos) << err;
    EXPECT_TRUE(terminal_left_sane(run));
    if (exists(work_path("out"))) {
        EXPECT_EQ(read_file(work_path("out")), "") << "kronlog wrote to its output";
    }
}

INSTANTIATE_TEST_SUITE_P(redirections, not_terminal_test,
                         ::testing::Values(not_terminal_case{"stdin_null", "</dev/null"},
                                           not_terminal_case{"stdout_file", ">out"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The screen on each kind of terminal: the same text in the same places, in the colours the
// terminal has: 16 of them, 8 with bold for the bright ones, or none.
struct term_case {
    const char* term;
    int colours;
};

void PrintTo(const term_case& c, std::ostream* os) { *os << c.term; }

class term_test : public kronlog_test, public ::testing::WithParamInterface<term_case> {};

TEST_P(term_test, shows_the_menu_in_place) {
    const term_case& c = GetParam();
    new_session({.term = c.term});
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5", .term = c.term},
                                  "4-10-1990  12:00:05");
    const screen_capture s = tmux().last();
    for (int y = 2; y <= 25; ++y) {
        if (y < 5 || y > 9) {
            EXPECT_TRUE(menu_row_blank(s, y)) << "row " << y << "\n" << s.dump();
        }
    }

    const cell_style menu = s.at(20, 5).style;   // the "1" of the first line
    const cell_style clock = s.at(50, 1).style;  // the "4" of the date
    if (c.colours == 16) {
        EXPECT_EQ(menu, (cell_style{.fg = yellow, .bg = blue}));
        EXPECT_EQ(clock, (cell_style{.fg = light_magenta, .bg = blue}));
    } else if (c.colours == 8) {
        EXPECT_EQ(menu, (cell_style{.fg = 3, .bg = blue, .bold = true}));
        EXPECT_EQ(clock, (cell_style{.fg = 5, .bg = blue, .bold = true}));
    } else {
        EXPECT_EQ(menu.fg, -1);
        EXPECT_EQ(menu.bg, -1);
        EXPECT_TRUE(menu.bold);
    }

    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
}

INSTANTIATE_TEST_SUITE_P(terms, term_test,
                         ::testing::Values(term_case{"xterm-256color", 16},
                                           term_case{"tmux-256color", 16}, term_case{"screen", 8},
                                           term_case{"linux", 8}, term_case{"vt100", 0}),
                         [](const auto& info) {
                             std::string name = info.param.term;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

class refused_term_test : public kronlog_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(refused_term_test, is_refused_with_a_message_naming_it) {
    const std::string term = GetParam();
    const std::string output = root_path("pane-output");
    tmux().pipe_to(output);
    const int run = start({.faketime = "1990-04-10 12:00:05.5", .term = term});
    EXPECT_EQ(wait_exit(run), 1);
    const std::string err = stderr_of(run);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(term), std::string::npos) << err;
    EXPECT_TRUE(terminal_left_sane(run));
    tmux().stop_pipe();
    EXPECT_EQ(read_file(output).find('\033'), std::string::npos)
        << "escape sequences reached the terminal";
}

INSTANTIATE_TEST_SUITE_P(terms, refused_term_test,
                         ::testing::Values("dumb", "kronlog-no-such-terminal"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace kronlog::e2e
