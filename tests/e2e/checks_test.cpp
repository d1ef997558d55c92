// Rows 21 to 24 of the results and the log behind row 24: the exact rate, the offset, the
// correction and what happened to the clock since the mark. The test clock reports a clock state
// chosen by the environment (tick 10000, freq 0, USER_HZ 100 unless told), so the rows are the
// same on every host.
#include <filesystem>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

const char* const worked_mark = "12 0 0 0\r\n3 1 1990";
const char* const press_prompt = "Press any key when the time you entered strikes...";

// The mark line of the worked example's mark, as the test clock's state at it would be logged.
std::string mark_line(const std::string& boot = "e2e-boot-0") {
    return "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000 boot=" + boot +
           " rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40\r\n";
}

class checks_test : public kronlog_test {
protected:
    // Measures the worked example's reference with the test clock frozen at its reading, and
    // leaves the results on the screen.
    int measure_worked_example(const std::vector<std::string>& env = {}) {
        const int run = start_at_menu(
            {.binary = testclock_binary, .faketime = "1990-04-10 12:00:05.5", .env = env});
        tmux().type("4");
        EXPECT_TRUE(enter_line(tmux(), 13, "Current time: ", "12:00:00"));
        EXPECT_TRUE(enter_line(tmux(), 14, "Current date: ", "4/10/1990"));
        EXPECT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
        tmux().type(" ");
        EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(24).empty(); }))
            << tmux().last().dump();
        return run;
    }

    void leave(int run) {
        tmux().type("k");
        EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
            return shows_menu_and_clock(s) && blank_from(s, 10);
        })) << tmux().last().dump();
        tmux().type("5");
        EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
        EXPECT_TRUE(terminal_left_sane(run));
    }

    // The log's lines, line breaks removed.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const std::string text = read_file(work_path("kronlog.log"));
        for (std::size_t at = 0; at < text.size();) {
            const auto end = text.find("\r\n", at);
            if (end == std::string::npos) {
                lines.push_back(text.substr(at) + " (no line break)");
                break;
            }
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
};

// Rows 18 to 20 as they always were, then the rate with its bound, the offset, the command that
// corrects the clock, and, without a log, that the checks are unavailable.
TEST_F(checks_test, worked_example_shows_rows_18_to_24) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = measure_worked_example();
    const screen_capture s = tmux().last();
    EXPECT_TRUE(s.row_is(18, 10, "Your real time clock is off by 164062.250000 ticks per day"))
        << s.dump();
    EXPECT_TRUE(s.row_is(19, 41, "0.137500 seconds per day")) << s.dump();
    EXPECT_TRUE(s.row_is(20, 41, "5.500000 seconds per month")) << s.dump();
    EXPECT_TRUE(s.row_is(21, 41, "1.591435 ppm (fast) +- 0.040921")) << s.dump();
    EXPECT_TRUE(s.row_is(22, 1,
                         "Clock 5.50 s ahead of the reference, 40 d 0 h 0 min after the mark."))
        << s.dump();
    EXPECT_TRUE(s.row_is(23, 1, "To correct: adjtimex --tick 10000 --frequency -104296"))
        << s.dump();
    EXPECT_TRUE(s.row_is(24, 1, "Checks unavailable: no log line of this mark.")) << s.dump();
    EXPECT_EQ(s.row(25), "");
    for (int y = 18; y <= 24; ++y)
        EXPECT_TRUE(in_clock_colours(s, y)) << "row " << y;
    leave(run);

    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("measure mark=12,0,0,0,3,1,1990 source=key "
                                     "reference=12,0,0,0,4,10,1990 reading=639748805.500000000 "))
        << lines[0];
    EXPECT_NE(lines[0].find(" correction=10000,-104296 checks=unavailable "), std::string::npos)
        << lines[0];
}

TEST_F(checks_test, a_mark_line_of_another_boot_shows_the_restart) {
    write_file(work_path("kronlog.dat"), worked_mark);
    write_file(work_path("kronlog.log"), mark_line("189af3ad-b327-4285-ab77-24da558ce6a5"));
    const int run = measure_worked_example();
    const screen_capture s = tmux().last();
    EXPECT_TRUE(s.row_is(24, 1, "Since the mark: restarted.")) << s.dump();
    // Rows 18 to 20 still show the worked figures; the fit gives no rate across a restart.
    EXPECT_TRUE(s.row_is(18, 10, "Your real time clock is off by 164062.250000 ticks per day"))
        << s.dump();
    EXPECT_TRUE(s.row_is(21, 41, "no ppm: restarted since the mark")) << s.dump();
    leave(run);
}

// A mark made by kronlog, then a measurement in a later run: the clock set back, the machine
// asleep for two hours and the frequency changed in between.
TEST_F(checks_test, a_mark_then_a_measurement_compares_the_two_states) {
    const int marking = start_at_menu({.binary = testclock_binary,
                                       .faketime = "1990-03-01 12:00:00"});
    tmux().type("3");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture&) {
        return read_file(work_path("kronlog.log")) == mark_line();
    })) << read_file(work_path("kronlog.log"));
    // Row 22 says what was marked; nothing says that the log failed.
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && s.row_is(22, 10, "Marked 3-1-1990 12:00:00.00.") &&
               blank_from(s, 23);
    })) << "a logged mark returns to the menu at once\n"
        << tmux().last().dump();
    tmux().type("5");
    ASSERT_EQ(wait_exit(marking), 0) << stderr_of(marking);
    ASSERT_EQ(read_file(work_path("kronlog.dat")), worked_mark);

    const int run = measure_worked_example({"KRONLOG_TEST_CLOCK_RT_BOOT=-3200000000",
                                            "KRONLOG_TEST_CLOCK_BOOT_MONO=7200000000000",
                                            "KRONLOG_TEST_CLOCK_FREQ=65536"});
    const screen_capture s = tmux().last();
    EXPECT_TRUE(s.row_is(24, 1, "Since the mark: set -3.20 s, slept 2.0 h, new tick/freq."))
        << s.dump();
    // The machine slept (and the rate was measured partly under another correction): a
    // correction from it would be wrong, so none is given, the sleep told first.
    EXPECT_TRUE(s.row_is(23, 1, "No correction: the machine slept since the mark; mark again."))
        << s.dump();
    // The stretch ended with the sleep: no rate from it.
    EXPECT_TRUE(s.row_is(21, 41, "no ppm: slept since the mark")) << s.dump();
    leave(run);

    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\r\n", mark_line());
    EXPECT_NE(lines[1].find(" correction=- checks=step,sleep,correction step=-3200000000 "
                            "slept=7200000000000 "
                            "sync=no "),
              std::string::npos)
        << lines[1];
}

TEST_F(checks_test, without_a_log_line_the_checks_are_unavailable) {
    write_file(work_path("kronlog.dat"), worked_mark);
    // The line of an older mark, and a line cut short, do not count.
    write_file(work_path("kronlog.log"),
               "mark mark=12,0,0,0,2,1,1990 utc=633873600.000000000 boot=e2e-boot-0 rt-boot=0 "
               "boot-mono=0 tick=10000 freq=0 hz=100 status=0x40\r\n"
               "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000 boot=e2e-boot-0 rt-boo\r\n");
    const int run = measure_worked_example();
    EXPECT_TRUE(tmux().last().row_is(24, 1, "Checks unavailable: no log line of this mark."))
        << tmux().last().dump();
    leave(run);
}

// The mark is kept when the log cannot take its line; one line under it says what that costs.
TEST_F(checks_test, a_log_that_cannot_be_written_is_told_at_the_mark) {
    ASSERT_TRUE(std::filesystem::create_directory(work_path("kronlog.log")));
    const int run = start_at_menu({.faketime = "1990-03-01 12:00:00"});
    tmux().type("3");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.row_is(23, 10, "The checks will be unavailable: kronlog.log: Is a directory.");
    })) << tmux().last().dump();
    EXPECT_EQ(read_file(work_path("kronlog.dat")), worked_mark);
    tmux().type("k");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && blank_from(s, 10);
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
}

}  // namespace
}  // namespace kronlog::e2e
