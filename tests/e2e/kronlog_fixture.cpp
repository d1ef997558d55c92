/*
 * Drives kronlog in a tmux pane and judges it from screen captures, /proc and files in a temporary
 * directory made for each test. start writes a numbered shell script that launches the program
 * without CAP_SYS_TIME and has the pane's shell source it; the same number names the run's stderr,
 * stty and status files. wait_exit polls for the status file and terminal_left_sane then compares
 * the terminal modes, so they must be called in that order. A direct run also needs wait_process
 * while it is alive, because wait_exit follows the pid stored there. The free functions at the top
 * are predicates over one capture, meant to be polled with wait_for.
 */
#include "kronlog_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef KRONLOG_FAKETIME_LIB
#define KRONLOG_FAKETIME_LIB ""
#endif

namespace kronlog::e2e {

namespace {

// The status file prints capabilities as a hex mask, one bit for each capability: 1fffdffffff has
// this bit clear, 1ffffffffff has it set.
constexpr std::uint64_t cap_sys_time_bit = std::uint64_t{1} << 25;

// What is wrong, if anything, with the cap drop every run goes through: a program started
// through it must hold no CAP_SYS_TIME and be unable to gain it. Checked before any kronlog
// runs, because a kronlog that could set the clock would set this machine's.
std::string cap_drop_problem() {
    // cat is the probe: it inherits what setpriv leaves and prints its own status. The two flags
    // must stay the same as those in start, or the check vouches for a different command line than
    // the one kronlog gets.
    const command_result r = run_command({"setpriv", "--bounding-set=-sys_time",
                                          "--inh-caps=-sys_time", "cat", "/proc/self/status"});
    if (r.status != 0)
        return "setpriv failed: " + r.err;
    // Counts the fields seen, so that output lacking one of them is reported as a problem instead
    // of passing because no bad bit was found.
    int found = 0;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        for (const char* field : {"CapEff:", "CapBnd:", "CapPrm:"}) {
            if (!l.starts_with(field))
                continue;
            ++found;
            // strtoull skips the tab between the field's name and its value.
            if (std::strtoull(l.c_str() + std::strlen(field), nullptr, 16) & cap_sys_time_bit)
                return std::string("setpriv left CAP_SYS_TIME in ") + field;
        }
    }
    return found == 3 ? "" : "cannot read the capabilities of a process";
}

bool digits_at(const screen_capture& s, int x, int y) {
    const std::string t = s.text(x, y, 1);
    return !t.empty() && t[0] >= '0' && t[0] <= '9';
}

// Whether the first len cells of row y are in the shell's plain colours.
bool plain_row(const screen_capture& s, int y, std::size_t len) {
    for (int x = 1; x <= static_cast<int>(len); ++x)
        if (!(s.at(x, y).style == cell_style{}))
            return false;
    return true;
}

}  // namespace

// Compares whole words split at white space, after dropping semicolons at their end. In stty's
// output a mode that is off reads -echo, which is not the word echo, and neither is echoe; a plain
// substring search would accept both.
bool has_word(const std::string& text, const std::string& word) {
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        while (!w.empty() && w.back() == ';')
            w.pop_back();
        if (w == word)
            return true;
    }
    return false;
}

bool shows_menu(const screen_capture& s) {
    for (std::size_t i = 0; i < menu_lines.size(); ++i)
        if (!s.row_is(5 + static_cast<int>(i), 20, menu_lines[i]))
            return false;
    return true;
}

// With an empty clock, a digit at column 50 of row 1 is enough, for tests that cannot know the
// time shown. Otherwise that place must hold the given text.
bool shows_menu_and_clock(const screen_capture& s, const std::string& clock) {
    if (!shows_menu(s))
        return false;
    if (!clock.empty())
        return s.row_is(1, 50, clock);
    return digits_at(s, 50, 1);
}

bool shows_closing_notice(const screen_capture& s, int row, const std::string& text) {
    const std::string with = text + " Press Enter.";
    // Text from column 10 has 71 cells up to column 80. The added words take 13, so a text of 58
    // characters still shares its row with them and one of 59 sends them to the next row.
    if (with.size() <= 71)
        return s.row_is(row, 10, with);
    return s.row_is(row, 10, text) && s.row_is(row + 1, 10, "Press Enter.");
}

// Row 24 may carry the mark's line beside the menu and still count as blank, provided it starts
// within the first 20 columns with one of the known openings. Rows other than 24 must be empty.
bool menu_row_blank(const screen_capture& s, int y) {
    const std::string row = s.row(y);
    if (row.empty())
        return true;
    const std::size_t start = row.find_first_not_of(' ');
    if (y != 24 || start == std::string::npos || start > 19)
        return false;
    for (const char* line : {"Mark: ", "No mark yet in ", "kronlog.dat in ", "Cannot read "})
        if (row.compare(start, std::string(line).size(), line) == 0)
            return true;
    return false;
}

bool blank_from(const screen_capture& s, int first) {
    // Decided once for the whole capture: without the menu, row 24 gets no exception and must be
    // empty too.
    const bool menu = shows_menu(s);
    for (int y = first; y <= s.rows(); ++y)
        if (menu ? !menu_row_blank(s, y) : !s.row(y).empty())
            return false;
    return true;
}

// A row without characters passes, so a caller has to check the row's text as well.
bool in_clock_colours(const screen_capture& s, int y) {
    // A capture leaves out the blanks at the end of a row, and their colours with them: only the
    // characters are looked at.
    for (int x = 1; x <= s.cols(); ++x) {
        const screen_cell& c = s.at(x, y);
        if (c.ch != U' ' && (c.style.fg != light_magenta || c.style.bg != blue))
            return false;
    }
    return true;
}

::testing::AssertionResult enter_line(tmux_session& t, int row, const std::string& prompt,
                                      const std::string& text) {
    // Typing waits for the prompt, so that the text cannot reach whatever was reading keys before
    // it.
    if (!t.wait_for([&](const screen_capture& s) { return s.row_is(row, 20, prompt); }))
        return ::testing::AssertionFailure()
               << "no prompt \"" << prompt << "\" at row " << row << "\n"
               << t.last().dump();
    if (!text.empty()) {
        t.type(text);
        // The echo is awaited before Enter, which gives the colour check below a capture that
        // holds the typed text.
        if (!t.wait_for([&](const screen_capture& s) { return s.row_is(row, 20, prompt + text); }))
            return ::testing::AssertionFailure() << "\"" << text << "\" not echoed\n"
                                                 << t.last().dump();
    }
    if (!in_clock_colours(t.last(), row))
        return ::testing::AssertionFailure()
               << "row " << row << " is not in the attribute in force";
    // Nothing is awaited after Enter: the caller must wait for what the line brings up before it
    // types again.
    t.key("Enter");
    return ::testing::AssertionSuccess();
}

// Finds the live kronlog processes in the session led by the given pid, which wait_process takes
// from the pane. If /proc cannot be opened, the list is empty.
std::vector<pid_t> kronlog_processes(pid_t leader) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may vanish between the listing and this read. The line is then empty, has no
        // parentheses and is skipped.
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('(');
        // The name in parentheses may itself hold spaces or a closing parenthesis, so the fields
        // are counted from the last one.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        const char* fields = stat.c_str() + close + 1;
        if (std::sscanf(fields, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
            continue;
        // Until env and setpriv have replaced themselves with kronlog, the process bears their
        // names and is not matched. A zombie has already ended and does not count as running.
        if (session == leader && comm.starts_with("kronlog") && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Gives the state letter, or 0 when the process is gone or its line is unreadable. In "123
// (kronlog) S 1" the letter stands two places after the closing parenthesis.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

void kronlog_test::SetUp() {
    // Static, so the probe runs once in a test program and its answer serves each later test.
    static const std::string problem = cap_drop_problem();
    ASSERT_EQ(problem, "") << "refusing to run kronlog: it could set this machine's clock";
    ASSERT_TRUE(exists(KRONLOG_FAKETIME_LIB)) << "libfaketime not found: " << KRONLOG_FAKETIME_LIB;
    ASSERT_TRUE(exists(kronlog_binary)) << kronlog_binary;
    ASSERT_TRUE(exists(testclock_binary)) << testclock_binary;

    std::string tmpl = std::filesystem::temp_directory_path() / "kronlog-e2e-XXXXXX";
    // mkdtemp fills in the Xs in place. root_ is set after it succeeds, so TearDown, which runs
    // even when SetUp fails, has no directory to remove before then.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    work_ = root_ + "/work";
    std::filesystem::create_directory(work_);
    new_session();
}

void kronlog_test::TearDown() {
    // Asked before the session is destroyed, since the answer comes from it. The session is null
    // if SetUp stopped early.
    const bool sanitized = session_ && session_->sanitizer_seen();
    session_.reset();
    EXPECT_FALSE(sanitized) << "a sanitizer report appeared in the pane";
    for (int run = 1; run <= runs_; ++run) {
        const std::string err = stderr_of(run);
        EXPECT_FALSE(has_sanitizer_report(err)) << "run " << run << " reported:\n" << err;
        // LeakSanitizer's report at exit, symbolized, aborts inside libfaketime with only this.
        EXPECT_EQ(err.find("The futex facility returned an unexpected error code"),
                  std::string::npos)
            << "run " << run << " aborted at exit, most likely on a leak report; run it again "
            << "with ASAN_OPTIONS=verify_asan_link_order=0:symbolize=0 to see the report";
    }
    // Setting KRONLOG_E2E_KEEP to any value keeps the directory for a look at its files. A failed
    // removal does not fail the test.
    if (!root_.empty() && !std::getenv("KRONLOG_E2E_KEEP")) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

void kronlog_test::new_session(const session_options& opts) {
    // The old session is destroyed first; with the assignment alone, the new one would be built
    // while the old one still existed.
    session_.reset();
    session_ = std::make_unique<tmux_session>(work_, root_, opts);
}

// Returns as soon as the command is typed, without waiting for kronlog to appear. Runs count from
// 1, and run 3 has the files run.3, stderr.3 and status.3.
int kronlog_test::start(const run_options& opts) {
    const int run = ++runs_;
    const std::string n = std::to_string(run);
    const auto file = [&](const std::string& what) { return shell_quote(root_path(what + n)); };

    std::string env = "env TERM=" + shell_quote(opts.term) + " TZ=UTC";
    // libfaketime is preloaded ahead of the sanitizer's runtime, which then must not object.
    env += " ASAN_OPTIONS=verify_asan_link_order=0";
    std::string preload = opts.preload;
    if (!opts.faketime.empty()) {
        env += " FAKETIME=" + shell_quote(opts.faketime);
        preload = KRONLOG_FAKETIME_LIB + (preload.empty() ? "" : ":" + preload);
    }
    if (!preload.empty())
        env += " LD_PRELOAD=" + shell_quote(preload);
    // These come last, so an entry here overrides a variable of the same name set above.
    for (const auto& e : opts.env)
        env += " " + shell_quote(e);

    std::string args;
    for (const auto& a : opts.args)
        args += " " + shell_quote(a);
    // prefix and redirect go in unquoted, so each may hold several shell words or none; the binary
    // and its arguments are quoted and arrive as they are.
    const std::string command = env + " setpriv --bounding-set=-sys_time --inh-caps=-sys_time " +
                                opts.prefix + " " + shell_quote(opts.binary) + args + " " +
                                opts.redirect + " 2>" + file("stderr.") + "\n";
    std::string script;
    if (opts.direct) {
        // -1 stands for a run not yet seen; wait_process replaces it with the pid. The script has
        // no trailer here, so wait_exit types it once kronlog has ended.
        direct_[run] = -1;
        script = "stty -g >" + file("stty-before.") + "\n" + command;
    } else {
        // A subshell, so that a stopped kronlog stops the whole run and its status is kept; its
        // traps keep it alive through Ctrl-C and Ctrl-\ while kronlog starts with default actions.
        script = "( trap : INT QUIT\nstty -g >" + file("stty-before.") + "\n" + command +
                 trailer(run) + " )\n";
    }
    write_file(root_path("run." + n), script);
    tmux().line(". " + file("run."));
    return run;
}

// Records how the run ended: its status (first, while $? still holds it), its terminal modes.
std::string kronlog_test::trailer(int run) const {
    const std::string n = std::to_string(run);
    const auto file = [&](const std::string& what) { return shell_quote(root_path(what + n)); };
    // The status is written under another name and then renamed, so a poller that finds the status
    // file finds it complete.
    return "s=$?; stty -g >" + file("stty-after.") + "; echo $s >" + file("status-part.") +
           " && mv " + file("status-part.") + " " + file("status.") + "; echo EXIT=$s";
}

// Gives the pid, or -1 if the run ended before it was seen or patience ran out.
pid_t kronlog_test::wait_process(int run) {
    const pid_t leader = tmux().pane_pid();
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (const auto found = kronlog_processes(leader); !found.empty()) {
            if (direct_.contains(run))
                direct_[run] = found.front();
            return found.front();
        }
        if (exists(root_path("status." + std::to_string(run))))
            return -1;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

int kronlog_test::run_to_end(run_options opts, std::string& out, std::string& err) {
    // Replaces any redirect the caller set. The file has no run number, so the next call
    // overwrites it.
    opts.redirect = ">" + root_path("out");
    const int r = start(opts);
    const auto status = wait_exit(r);
    out = read_file(root_path("out"));
    err = stderr_of(r);
    return status.value_or(-1);
}

std::optional<int> kronlog_test::wait_exit(int run) {
    const std::string status = root_path("status." + std::to_string(run));
    // One deadline covers both loops below.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    // A status file that already exists means the trailer has run, so a second call does not type
    // it again.
    if (const auto d = direct_.find(run); d != direct_.end() && !exists(status)) {
        // Until kronlog is gone, anything typed would be its input.
        if (d->second <= 0) {
            ADD_FAILURE() << "run " << run << " ran directly and was never seen running";
            return std::nullopt;
        }
        while (process_state(d->second) != 0 && process_state(d->second) != 'Z') {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "run " << run << " still runs, in state "
                              << process_state(d->second) << "\n"
                              << tmux().capture().dump();
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Nothing else may be typed in between: the trailer reads $?, which still holds the status
        // of the sourced script, and so of kronlog.
        tmux().line(trailer(run));
    }
    while (!exists(status)) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "run " << run << " left no status\n" << tmux().capture().dump();
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::atoi(read_file(status).c_str());
}

std::string kronlog_test::stderr_of(int run) const {
    return read_file(root_path("stderr." + std::to_string(run)));
}

int kronlog_test::start_at_menu(const run_options& opts, const std::string& clock) {
    const int run = start(opts);
    // The terminal draws the screen from the top: the clock on row 1 may show before the mark's
    // line on row 24, which the menu always has.
    const bool up = tmux().wait_for([&](const screen_capture& s) {
        return shows_menu_and_clock(s, clock) && !s.row(24).empty();
    });
    // Not fatal: the test goes on and gets the run's number even when the menu did not come up.
    EXPECT_TRUE(up) << "no menu with the clock " << clock << "\n"
                    << tmux().last().dump() << "stderr: " << stderr_of(run);
    return run;
}

::testing::AssertionResult kronlog_test::terminal_left_sane(int run) {
    const std::string n = std::to_string(run);
    const std::string before = read_file(root_path("stty-before." + n));
    const std::string after = read_file(root_path("stty-after." + n));
    // A missing file reads as empty, so a run whose modes were not recorded fails here instead of
    // matching empty with empty.
    if (before.empty() || before != after)
        return ::testing::AssertionFailure()
               << "terminal modes changed: before " << before << " after " << after;
    if (tmux().format("#{cursor_flag}") != "1")
        return ::testing::AssertionFailure() << "the cursor is left hidden";
    if (tmux().format("#{alternate_on}") != "0")
        return ::testing::AssertionFailure() << "the alternate screen is still in use";
    const std::string status = read_file(root_path("status." + n));
    // The file holds the number and a newline; "0" gives "EXIT=0". The text must begin a row, so
    // output left in front of it fails the check.
    const std::string exit_line = "EXIT=" + status.substr(0, status.find('\n'));
    if (!tmux().wait_for([&](const screen_capture& s) { return s.find_row_starting(exit_line); }))
        return ::testing::AssertionFailure() << "no line beginning with " << exit_line << "\n"
                                             << tmux().last().dump();

    // The shell works out the 42, so the echoed command cannot pass for its answer: check 3 types
    // ready-3-$((6*7)) and waits for ready-3-42. The counter keeps an earlier check's reply from
    // matching.
    const std::string reply = "ready-" + std::to_string(++checks_) + "-42";
    const std::string modes = root_path("stty-a." + std::to_string(checks_));
    tmux().line("stty -a >" + shell_quote(modes) + "; echo ready-" + std::to_string(checks_) +
                "-$((6*7))");
    if (!tmux().wait_for([&](const screen_capture& s) {
            const int y = s.find_row_starting(reply);
            // The prompt must begin the very next row, which shows that a newline still returns to
            // the first column. The bound keeps y + 1 on the screen.
            return y > 0 && y < s.rows() && s.row(y + 1).starts_with(tmux_session::prompt_shown);
        }))
        return ::testing::AssertionFailure() << "the shell does not answer on clean lines\n"
                                             << tmux().last().dump();
    const screen_capture& s = tmux().last();
    const int y = s.find_row_starting(reply);
    if (!plain_row(s, y, reply.size()))
        return ::testing::AssertionFailure() << "the shell's output is not in plain colours";
    // Equal modes before and after could both be wrong, so the ones a shell user depends on are
    // also checked by name.
    const std::string stty = read_file(modes);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "onlcr"})
        if (!has_word(stty, mode))
            return ::testing::AssertionFailure() << mode << " is off:\n" << stty;
    return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// each byte, so tests can compare a mark with its CR LF intact.
std::string kronlog_test::read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void kronlog_test::write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool kronlog_test::exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace kronlog::e2e
