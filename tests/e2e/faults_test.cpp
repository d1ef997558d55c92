// Faults from outside: a stop and a continue, a terminal that goes away, a terminal resized under
// the program, and a kill at any moment of writing a mark.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <cstring>
#include <random>
#include <thread>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

const char* const frozen = "1990-04-10 12:00:05.5";
const char* const frozen_clock = "4-10-1990  12:00:05";

// Ctrl-Z gives the terminal back while kronlog is stopped, and fg takes it over again and paints
// the screen anew. Run directly, kronlog is the job, and the shell takes the terminal back once
// kronlog has stopped; inside a subshell (a wrapping script), the subshell stops at once and the
// shell takes the terminal while kronlog is still giving it back. bash restores its own saved
// modes when a job stops, so only under dash, which does not, do the modes seen while stopped
// show what kronlog left.
struct suspend_case {
    const char* shell;
    bool direct;
};

void PrintTo(const suspend_case& c, std::ostream* os) {
    *os << c.shell << (c.direct ? " direct" : " in a subshell");
}

class suspend_test : public kronlog_test, public ::testing::WithParamInterface<suspend_case> {};

TEST_P(suspend_test, gives_the_terminal_back_and_repaints_on_resume) {
    const suspend_case& c = GetParam();
    new_session({.shell = c.shell});
    const int run = start_at_menu({.faketime = frozen, .direct = c.direct}, frozen_clock);
    const screen_capture menu = tmux().last();
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);

    tmux().key("C-z");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture&) {
        return process_state(pid) == 'T' && tmux().format("#{alternate_on}") == "0";
    })) << "kronlog did not stop and leave its screen\n"
        << tmux().last().dump();
    EXPECT_EQ(tmux().format("#{cursor_flag}"), "1");

    const std::string modes = root_path("modes-while-stopped");
    tmux().line("stty -a >" + shell_quote(modes) + "; echo modes-$((1+1))");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.find_row_starting("modes-2");
    })) << tmux().last().dump();
    const std::string stty = read_file(modes);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
        EXPECT_TRUE(has_word(stty, mode)) << mode << " is off while stopped:\n" << stty;

    tmux().line("fg");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        for (int y = 1; y <= 25; ++y)
            if (s.row(y) != menu.row(y))
                return false;
        return true;
    })) << "the menu was not repainted\n"
        << tmux().last().dump();

    // Still working: a choice after the resume is taken. The menu drops keys typed before it is
    // shown again, so the next one waits for the menu's line about the mark.
    tmux().type("3");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return s.row_is(22, 10, "Marked 4-10-1990 12:00:05.50.") &&
               read_file(work_path("kronlog.dat")) == "12 0 5 50\r\n4 10 1990";
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
}

INSTANTIATE_TEST_SUITE_P(shells, suspend_test,
                         ::testing::Values(suspend_case{"bash", true}, suspend_case{"bash", false},
                                           suspend_case{"dash", true}, suspend_case{"dash", false}),
                         [](const auto& info) {
                             return std::string(info.param.shell) +
                                    (info.param.direct ? "_direct" : "_in_a_subshell");
                         });

using fault_test = kronlog_test;

// Stopped and continued from outside (SIGSTOP and SIGCONT, no Ctrl-Z that kronlog would see
// first), kronlog paints its whole screen again: whatever the terminal showed meanwhile, here a
// reset that blanked it, is gone. The clock is frozen, so nothing but the continue can repaint.
TEST_F(fault_test, an_outside_stop_and_continue_repaints_the_whole_screen) {
    const int run = start_at_menu({.faketime = frozen}, frozen_clock);
    const screen_capture menu = tmux().last();
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(tmux().wait_for([&](const screen_capture&) { return process_state(pid) == 'T'; }))
        << "kronlog did not stop";
    tmux().tmux({"send-keys", "-R", "-t", "main"});
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !shows_menu(s); }))
        << "the reset left the menu\n"
        << tmux().last().dump();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        for (int y = 1; y <= 25; ++y)
            if (s.row(y) != menu.row(y))
                return false;
        return true;
    })) << "the menu was not repainted\n"
        << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
}

// A signal whose default would end kronlog, but that whatever started kronlog left ignored,
// stays ignored: it neither ends kronlog nor keeps it from taking the next key.
struct ignored_case {
    const char* name;
    int signal;
};

void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

class ignored_signal_test : public kronlog_test,
                            public ::testing::WithParamInterface<ignored_case> {};

TEST_P(ignored_signal_test, leaves_kronlog_running) {
    const ignored_case& c = GetParam();
    const std::string ignoring =
        "sh -c 'trap \"\" " + std::to_string(c.signal) + "; exec \"$@\"' sh";
    const int run = start_at_menu({.faketime = frozen, .prefix = ignoring}, frozen_clock);
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    tmux().type("3");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return s.row_is(22, 10, "Marked 4-10-1990 12:00:05.50.") || process_state(pid) == 0 ||
               process_state(pid) == 'Z';
    })) << tmux().last().dump();
    ASSERT_TRUE(tmux().last().row_is(22, 10, "Marked 4-10-1990 12:00:05.50."))
        << "kronlog ended by the signal\n"
        << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
}

INSTANTIATE_TEST_SUITE_P(signals, ignored_signal_test,
                         ::testing::Values(ignored_case{"sigusr1", SIGUSR1},
                                           ignored_case{"sigpipe", SIGPIPE},
                                           ignored_case{"sigrtmin", 34}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pane killed under kronlog: its terminal is gone, and kronlog must go too rather than spin
// on it, at the menu or while the terminal is too small, and with the hangup signal blocked, when
// only the end of its input or the hangup reported on it can tell. What it leaves on a terminal
// that no longer exists cannot be looked at.
struct killed_pane_case {
    const char* name;
    bool hangup_blocked;
    bool too_small;
};

void PrintTo(const killed_pane_case& c, std::ostream* os) { *os << c.name; }

class killed_pane_test : public kronlog_test,
                         public ::testing::WithParamInterface<killed_pane_case> {};

// Runs the command after it with SIGHUP blocked, as a parent may leave it.
const char* const block_hangup =
    "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGHUP)) or die; exec @ARGV'";

TEST_P(killed_pane_test, ends_kronlog) {
    const killed_pane_case& c = GetParam();
    // Under the sanitizers the leak check at exit stops every thread of the process with
    // ptrace; in a session whose terminal is gone that stop can hang the check itself, spinning.
    const int run = start_at_menu({.faketime = frozen,
                                   .env = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                                   .prefix = c.hangup_blocked ? block_hangup : ""},
                                  frozen_clock);
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);
    if (c.hangup_blocked) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        unsigned long long blocked = 0;
        while (std::getline(status, line))
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = std::stoull(line.substr(7), nullptr, 16);
        ASSERT_TRUE(blocked & (1ULL << (SIGHUP - 1))) << "SIGHUP is not blocked in kronlog";
    }
    if (c.too_small) {
        tmux().resize(70, 20);
        ASSERT_TRUE(tmux().wait_for(
            [](const screen_capture& s) { return s.contains("please make it larger"); }))
            << tmux().last().dump();
    }
    tmux().kill_pane();
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (process_state(pid) != 0 && process_state(pid) != 'Z' &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    const char state = process_state(pid);
    EXPECT_TRUE(state == 0 || state == 'Z') << "kronlog still runs in state " << state;
    if (state != 0 && state != 'Z')
        ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    panes, killed_pane_test,
    ::testing::Values(killed_pane_case{"at_80x25", false, false},
                      killed_pane_case{"at_80x25_hangup_blocked", true, false},
                      killed_pane_case{"too_small_hangup_blocked", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever stands in the mark's place, choice 4 answers at once that it holds no mark, and a
// signal that ends kronlog ends it there: nothing it does waits on the file. A FIFO with no
// writer, once opened the ordinary way, would hold kronlog for ever, deaf to every signal, and the
// terminal itself as a mark file would take the keys meant for kronlog.
struct odd_mark_case {
    const char* name;
    std::function<void(const std::string& path)> make;
    int signal;
    const char* says = nullptr;  // row 18 from column 10, where it is not "holds no usable mark"
};

void PrintTo(const odd_mark_case& c, std::ostream* os) { *os << c.name; }

class odd_mark_test : public kronlog_test, public ::testing::WithParamInterface<odd_mark_case> {};

TEST_P(odd_mark_test, choice_4_answers_at_once_and_a_signal_ends_kronlog) {
    const odd_mark_case& c = GetParam();
    c.make(work_path("kronlog.dat"));
    const int run = start_at_menu({.faketime = frozen}, frozen_clock);
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);
    tmux().type("4");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        if (c.says)
            return s.row(18).find(c.says) == 9;
        return s.row(18).find("holds no usable mark.") != std::string::npos &&
               s.row_is(19, 10, "Choose 2 or 3 to mark again. Press Enter.");
    })) << tmux().last().dump();
    ASSERT_EQ(::kill(pid, c.signal), 0);
    EXPECT_EQ(wait_exit(run), 128 + c.signal) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    if (process_state(pid) != 0)
        ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    files, odd_mark_test,
    ::testing::Values(
        odd_mark_case{"fifo_without_a_writer",
                      [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                      SIGTERM},
        odd_mark_case{"file_of_64_mib",
                      [](const std::string& p) {
                          std::ofstream(p, std::ios::binary) << "12 0 0 0\r\n3 1 1990";
                          ASSERT_EQ(::truncate(p.c_str(), 64 << 20), 0);
                      },
                      SIGHUP},
        odd_mark_case{"the_terminal",
                      [](const std::string& p) { ASSERT_EQ(::symlink("/dev/tty", p.c_str()), 0); },
                      SIGTERM, "kronlog.dat is a symbolic link: not read."},
        odd_mark_case{"directory",
                      [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
                      SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// Resized below 80 x 25, kronlog shows only a notice; made large again, it shows exactly the
// screen it had, wherever it was: at the menu, in the middle of an entry, over the results.
struct resize_case {
    const char* name;
    bool testclock;
    // Brings kronlog to the screen to be resized; returns false if it did not get there.
    std::function<bool(tmux_session&)> reach;
    // Carries on from there once the screen is back, to show that nothing was lost.
    std::function<bool(tmux_session&)> finish;
};

void PrintTo(const resize_case& c, std::ostream* os) { *os << c.name; }

class resize_test : public kronlog_test, public ::testing::WithParamInterface<resize_case> {};

TEST_P(resize_test, shows_a_notice_then_the_whole_screen_again) {
    const resize_case& c = GetParam();
    write_file(work_path("kronlog.dat"), "12 0 0 0\r\n3 1 1990");
    const int run = start_at_menu(
        {.binary = c.testclock ? testclock_binary : kronlog_binary, .faketime = frozen},
        frozen_clock);
    ASSERT_TRUE(c.reach(tmux())) << tmux().last().dump();
    const screen_capture before = tmux().capture();

    tmux().resize(60, 20);
    // The notice is broken at a space to fit the width.
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.cols() == 60 && s.rows() == 20 &&
               s.row(1) == "kronlog needs a terminal of at least 80x25: please make it" &&
               s.row(2) == "larger." && blank_from(s, 3);
    })) << tmux().last().dump();
    // A key typed at the hidden screen is not taken when it returns: a 3 would mark, and end an
    // entry's line or the results.
    tmux().type("3");
    std::this_thread::sleep_for(100ms);

    // Larger than needed: the screen at the top left, nothing beside or below it.
    tmux().resize(100, 30);
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        if (s.cols() != 100 || s.rows() != 30 || !blank_from(s, 26))
            return false;
        for (int y = 1; y <= 25; ++y)
            if (s.row(y) != before.row(y))
                return false;
        return true;
    })) << tmux().last().dump();

    tmux().resize(80, 25);
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        if (s.cols() != 80 || s.rows() != 25)
            return false;
        for (int y = 1; y <= 25; ++y)
            if (s.row(y) != before.row(y))
                return false;
        return true;
    })) << "before:\n"
        << before.dump() << "after:\n"
        << tmux().last().dump();
    EXPECT_TRUE(in_clock_colours(tmux().last(), 1));

    EXPECT_TRUE(c.finish(tmux())) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_EQ(read_file(work_path("kronlog.dat")), "12 0 0 0\r\n3 1 1990");
}

bool at_menu(tmux_session& t) {
    return t.wait_for(
        [](const screen_capture& s) { return shows_menu_and_clock(s) && blank_from(s, 10); });
}

INSTANTIATE_TEST_SUITE_P(
    screens, resize_test,
    ::testing::Values(resize_case{"menu", false, at_menu, at_menu},
                      resize_case{"entry", true,
                                  [](tmux_session& t) {
                                      t.type("1");
                                      if (!t.wait_text(20, 15, "New time: "))
                                          return false;
                                      t.type("12:3");
                                      return t.wait_text(20, 15, "New time: 12:3");
                                  },
                                  [](tmux_session& t) {
                                      // The half-typed line survived: finishing it sets 12:30:00.
                                      t.type("0:00");
                                      t.key("Enter");
                                      if (!t.wait_text(20, 16, "New date: "))
                                          return false;
                                      t.key("Enter");
                                      return t.wait_for([](const screen_capture& s) {
                                          return shows_menu_and_clock(s, "4-10-1990  12:30:00");
                                      });
                                  }},
                      resize_case{"results", false,
                                  [](tmux_session& t) {
                                      t.type("4");
                                      if (!enter_line(t, 13, "Current time: ", "12:00:00") ||
                                          !enter_line(t, 14, "Current date: ", "4/10/1990") ||
                                          !t.wait_text(20, 16, "Press any key"))
                                          return false;
                                      t.type(" ");
                                      return t.wait_text(41, 21, "1.591435 ppm (fast)");
                                  },
                                  [](tmux_session& t) {
                                      t.type("k");
                                      return at_menu(t);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads a whole mark as kronlog writes it: "h m s hundredths" CR LF "month day year", numbers
// of digits only, single spaces, nothing more.
bool whole_mark(const std::string& text, std::vector<int>& v) {
    v.clear();
    std::size_t i = 0;
    for (int n = 0; n < 7; ++n) {
        const std::size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 5)
            value = value * 10 + (text[i++] - '0');
        if (i == start)
            return false;
        v.push_back(value);
        const char* gap = n == 3 ? "\r\n" : n == 6 ? "" : " ";
        if (text.compare(i, std::strlen(gap), gap) != 0)
            return false;
        i += std::strlen(gap);
    }
    return i == text.size();
}

// SIGKILL at random moments of a tight loop of marks: whatever the moment, kronlog.dat holds one
// whole mark, the old one or a new one, never a part of one. Temporary files left behind by the
// kill do not matter.
TEST_F(fault_test, a_kill_while_marking_never_leaves_a_partial_mark) {
    end_session();
    write_file(work_path("kronlog.dat"), "1 2 3 4\r\n5 6 1989");
    std::random_device rd;
    const unsigned seed_value = rd();
    std::mt19937 random(seed_value);
    SCOPED_TRACE("random seed " + std::to_string(seed_value));
    std::uniform_int_distribution<int> delay_us(10'000, 200'000);
    int new_marks = 0;

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        new_session();
        // A running clock, so that each round's marks differ from the last round's.
        const int run = start_at_menu({.faketime = "@1990-03-01 12:00:00"});
        const pid_t pid = wait_process(run);
        ASSERT_GT(pid, 0);
        const std::string old = read_file(work_path("kronlog.dat"));
        // Keys keep coming until the kill, so that it lands in the middle of the loop.
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            while (!stop)
                tmux().type(std::string(100, '3'));
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        const int killed = ::kill(pid, SIGKILL);
        stop = true;
        feeder.join();
        ASSERT_EQ(killed, 0);
        EXPECT_EQ(wait_exit(run), 128 + SIGKILL);

        const std::string now = read_file(work_path("kronlog.dat"));
        std::vector<int> v;
        ASSERT_TRUE(whole_mark(now, v)) << "kronlog.dat holds \"" << now << "\"";
        if (exists(work_path("kronlog.dat~"))) {
            const std::string kept = read_file(work_path("kronlog.dat~"));
            std::vector<int> k;
            EXPECT_TRUE(whole_mark(kept, k)) << "kronlog.dat~ holds \"" << kept << "\"";
        }
        if (now != old) {
            ++new_marks;
            EXPECT_EQ(v[0], 12) << now;
            EXPECT_EQ(v[1], 0) << now;
            EXPECT_LE(v[2], 59) << now;
            EXPECT_LE(v[3], 99) << now;
            EXPECT_EQ(v[4], 3) << now;
            EXPECT_EQ(v[5], 1) << now;
            EXPECT_EQ(v[6], 1990) << now;
        }
    }
    // Marks were being made when the kills came, not only before the first.
    EXPECT_GT(new_marks, 0);
}

}  // namespace
}  // namespace kronlog::e2e
