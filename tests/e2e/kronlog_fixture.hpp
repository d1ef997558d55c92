// The fixture of the end-to-end tests: a fresh directory and tmux session per test, and runs of
// kronlog in the pane's shell, each leaving its exit status, its standard error and the terminal
// modes before and after it in files beside the working directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tmux_session.hpp"

namespace kronlog::e2e {

inline const std::string kronlog_binary = KRONLOG_BINARY;
inline const std::string testclock_binary = KRONLOG_TESTCLOCK_BINARY;

// The menu as it stands from column 20, rows 5 to 9.
inline const std::vector<std::string> menu_lines = {"1. Set time and date",
                                                    "2. Set time and date and mark time",
                                                    "3. Mark time", "4. Accuracy", "5. Exit"};

// The colours of 0x1E (menu) and 0x1D (clock, prompts, results) on a 16-colour terminal.
inline constexpr int yellow = 11;
inline constexpr int light_magenta = 13;
inline constexpr int blue = 4;

struct run_options {
    std::string binary = kronlog_binary;
    // FAKETIME for libfaketime: "1990-04-10 12:00:05.5" freezes the clock there, "@..." starts it
    // there and lets it run. Empty: the real clock.
    std::string faketime;
    std::vector<std::string> env;  // more NAME=VALUE for kronlog
    // A library to preload into kronlog besides libfaketime (the stand-in for adjtimex).
    std::string preload;
    std::string term = "xterm-256color";
    std::string redirect;  // a redirection for kronlog, such as "</dev/null"
    // A command that runs kronlog, after the right to set the clock is dropped, such as
    // "prlimit --fsize=0".
    std::string prefix;
    // kronlog as the shell's job itself, as when a user types its name, rather than inside a
    // subshell that records how it ended. Its status is then asked of the shell once it is gone,
    // so wait_process must have seen it first.
    bool direct = false;
    std::vector<std::string> args;  // kronlog's arguments
};

// Whether text, as stty -a prints it, holds word (a mode that is on) on its own.
bool has_word(const std::string& text, const std::string& word);

bool shows_menu(const screen_capture& s);
// The menu, and the live clock drawn at column 50 of row 1 (clock, if given, exactly).
bool shows_menu_and_clock(const screen_capture& s, const std::string& clock = "");

// Whether a notice that ends a dialogue stands at row from column 10: text, then "Press Enter."
// after it or, where that does not fit, at the next row.
bool shows_closing_notice(const screen_capture& s, int row, const std::string& text);

// Whether row y of the menu is blank, or is row 24 with the menu's line about the mark.
bool menu_row_blank(const screen_capture& s, int y);

// Whether rows first to the last are all blank; on the menu, row 24 may hold its mark line.
bool blank_from(const screen_capture& s, int first);

// Whether every character of row y is light magenta on blue (0x1D on a 16-colour terminal), the
// attribute in force once the live clock has been drawn.
bool in_clock_colours(const screen_capture& s, int y);

// Waits for prompt at column 20 of row, in the attribute in force, types text, waits for its
// echo in the same attribute, and presses Enter.
::testing::AssertionResult enter_line(tmux_session& t, int row, const std::string& prompt,
                                      const std::string& text);

class kronlog_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    tmux_session& tmux() { return *session_; }
    // Replaces the session with a new one in the same directories.
    void new_session(const session_options& opts = {});
    void end_session() { session_.reset(); }

    // Starts kronlog in the pane's shell, always without the right to set the clock; returns the
    // run's number.
    int start(const run_options& opts);
    // The process of run, once it is running kronlog; -1 if it never appeared.
    pid_t wait_process(int run);
    // The exit status of run, once it has ended.
    std::optional<int> wait_exit(int run);
    std::string stderr_of(int run) const;
    // Runs kronlog as opts say, its standard output to a file, and waits for its end: the exit
    // status (-1 if it never ended), what it printed in out and its standard error in err.
    int run_to_end(run_options opts, std::string& out, std::string& err);

    // Starts kronlog and waits for the menu with the clock drawn.
    int start_at_menu(const run_options& opts, const std::string& clock = "");

    // After a run has ended: its terminal modes are the ones it found, the cursor shows, the
    // alternate screen is left, and the shell takes a command and prints in plain colours.
    ::testing::AssertionResult terminal_left_sane(int run);

    std::string work_path(const std::string& name) const { return work_ + "/" + name; }
    std::string root_path(const std::string& name) const { return root_ + "/" + name; }
    static std::string read_file(const std::string& path);
    static void write_file(const std::string& path, const std::string& content);
    static bool exists(const std::string& path);

    std::string root_;  // everything of this test
    std::string work_;  // the shell's and kronlog's current directory

private:
    std::string trailer(int run) const;

    std::unique_ptr<tmux_session> session_;
    std::map<int, pid_t> direct_;  // direct runs and their processes, once seen
    int runs_ = 0;
    int checks_ = 0;
};

// Processes of the terminal session led by leader whose name begins with "kronlog".
std::vector<pid_t> kronlog_processes(pid_t leader);
// The state letter of /proc/pid/stat (R, S, T, Z...), or 0 if there is no such process.
char process_state(pid_t pid);

}  // namespace kronlog::e2e
