// What kronlog does to the terminal: every way out gives it back as it was found, and terminals
// it cannot use are refused before anything is sent to them.
#include <signal.h>

#include <algorithm>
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
}

INSTANTIATE_TEST_SUITE_P(ways_out, leaving_test,
                         ::testing::Values(leaving_case{"choice_5", "5", 0, 0},
                                           leaving_case{"ctrl_c", "C-c", 0, 130},
                                           leaving_case{"ctrl_backslash", "C-\\", 0, 131},
                                           leaving_case{"sigterm", nullptr, SIGTERM, 143},
                                           leaving_case{"sighup", nullptr, SIGHUP, 129},
                                           leaving_case{"sigint", nullptr, SIGINT, 130}),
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
