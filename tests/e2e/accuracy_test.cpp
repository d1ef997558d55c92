// Choice 4, the measurement itself: a prepared mark, a reference typed at the prompts, and the
// clock frozen by libfaketime at the moment of the key press.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

const char* const worked_mark = "12 0 0 0\r\n3 1 1990";
const char* const press_prompt = "Press any key when the time you entered strikes...";

// What one row of the results shows: exactly text from col, or (for the lines whose words are
// kronlog's own) a line starting at col that contains text.
struct row_text {
    int row;
    int col;
    const char* text;
    bool exact = true;
};

bool row_matches(const screen_capture& s, const row_text& r) {
    if (r.exact)
        return s.row_is(r.row, r.col, r.text);
    const std::string line = s.row(r.row);
    const auto col = static_cast<std::size_t>(r.col);
    return line.size() >= col && line.find_first_not_of(' ') == col - 1 &&
           line.find(r.text) != std::string::npos;
}

// Rows 18 to 21 show what rows says and nothing else.
bool shows_results(const screen_capture& s, const std::vector<row_text>& rows) {
    for (int y = 18; y <= 21; ++y) {
        bool listed = false;
        for (const row_text& r : rows) {
            if (r.row != y)
                continue;
            listed = true;
            if (!row_matches(s, r))
                return false;
        }
        if (!listed && !s.row(y).empty())
            return false;
    }
    return true;
}

class accuracy_fixture : public kronlog_test {
protected:
    // Chooses 4 at the menu and types the reference; returns false if a prompt did not come.
    ::testing::AssertionResult type_reference(const std::string& time_line,
                                              const std::string& date_line) {
        tmux().type("4");
        if (auto r = enter_line(tmux(), 13, "Current time: ", time_line); !r)
            return r;
        return enter_line(tmux(), 14, "Current date: ", date_line);
    }

    // The dialogue is waiting for its last key: one key brings the menu back.
    void expect_menu_after_one_key() {
        tmux().type("k");
        EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
            return shows_menu_and_clock(s) && blank_from(s, 10);
        })) << tmux().last().dump();
    }

    // A notice ends the dialogue: a key typed on into it does nothing, and Enter brings the
    // menu back.
    void expect_menu_after_enter() {
        tmux().type("3");
        tmux().key("Enter");
        EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
            return shows_menu_and_clock(s) && blank_from(s, 10);
        })) << tmux().last().dump();
        EXPECT_FALSE(exists(work_path("kronlog.dat~"))) << "the 3 typed into the notice marked";
    }

    void expect_clean_exit(int run) {
        tmux().type("5");
        EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
        EXPECT_TRUE(terminal_left_sane(run));
    }
};

struct result_case {
    const char* name;
    const char* mark;
    const char* faketime;  // the clock at the key press
    const char* time_line;
    const char* date_line;
    std::vector<row_text> rows;
};

void PrintTo(const result_case& c, std::ostream* os) { *os << c.name; }

// The worked example's figures: 5.5 s fast after 40 days.
const std::vector<row_text> worked_results = {
    {18, 10, "Your real time clock is off by 164062.250000 ticks per day"},
    {19, 41, "0.137500 seconds per day"},
    {20, 41, "5.500000 seconds per month"},
    {21, 41, "1.591435 ppm (fast) +- 0.040921"}};

class result_test : public accuracy_fixture, public ::testing::WithParamInterface<result_case> {};

TEST_P(result_test, shows_the_drift_at_its_places_in_the_attribute_in_force) {
    const result_case& c = GetParam();
    write_file(work_path("kronlog.dat"), c.mark);
    const int run = start_at_menu({.faketime = c.faketime});
    ASSERT_TRUE(type_reference(c.time_line, c.date_line));
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    EXPECT_TRUE(tmux().last().row_is(16, 20, press_prompt)) << tmux().last().dump();
    EXPECT_TRUE(shows_results(tmux().last(), {})) << "results before the key\n"
                                                  << tmux().last().dump();

    tmux().type(" ");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) { return shows_results(s, c.rows); }))
        << tmux().last().dump();
    const screen_capture s = tmux().last();
    EXPECT_TRUE(s.row_is(13, 20, std::string("Current time: ") + c.time_line)) << s.dump();
    EXPECT_TRUE(s.row_is(14, 20, std::string("Current date: ") + c.date_line)) << s.dump();
    for (int y : {13, 14, 16, 18, 19, 20, 21})
        EXPECT_TRUE(in_clock_colours(s, y)) << "row " << y << " not in the attribute in force";
    for (int y = 18; y <= 21; ++y) {
        EXPECT_EQ(s.row(y).find("nan"), std::string::npos) << s.dump();
        EXPECT_EQ(s.row(y).find("inf"), std::string::npos) << s.dump();
    }

    expect_menu_after_one_key();
    expect_clean_exit(run);
}

INSTANTIATE_TEST_SUITE_P(
    measurements, result_test,
    ::testing::Values(
        result_case{"worked_example",
                    worked_mark,
                    "1990-04-10 12:00:05.5",
                    "12:00:00",
                    "4/10/1990",
                    worked_results},
        result_case{"clock_behind",
                    worked_mark,
                    "1990-04-10 11:59:54.5",
                    "12:00:00",
                    "4/10/1990",
                    {{18, 10, "Your real time clock is off by -164062.250000 ticks per day"},
                     {19, 41, "-0.137500 seconds per day"},
                     {20, 41, "-5.500000 seconds per month"},
                     {21, 41, "-1.591435 ppm (slow) +- 0.040921"}}},
        // The clock has not yet reached the midnight that the reference has passed.
        result_case{"midnight_crossing",
                    worked_mark,
                    "1990-04-10 23:59:50",
                    "00:00:10",
                    "4/11/1990",
                    {{18, 10, "Your real time clock is off by -596590.000000 ticks per day"},
                     {19, 41, "-0.500000 seconds per day"},
                     {20, 41, "-20.000000 seconds per month"},
                     {21, 41, "-5.715576 ppm (slow) +- 0.040416"}}},
        // 59 days 23 hours: whole days 59, whole months 1.
        result_case{"fifty_nine_days_23_hours",
                    worked_mark,
                    "1990-04-30 11:00:05.5",
                    "11:00:00",
                    "4/30/1990",
                    {{18, 10, "Your real time clock is off by 111228.644068 ticks per day"},
                     {19, 41, "0.093220 seconds per day"},
                     {20, 41, "5.500000 seconds per month"},
                     {21, 41, "1.061694 ppm (fast) +- 0.027300"}}},
        // Rows 18 to 20 leave the mark's own hundredths out, row 21 counts them; any white
        // space separates the mark's numbers.
        result_case{"mark_hundredths_ignored_lf_only",
                    "12 0 0 99\n3 1 1990\n",
                    "1990-04-10 12:00:05.5",
                    "12 0 0",
                    "4 10 1990",
                    {worked_results[0], worked_results[1], worked_results[2],
                     {21, 41, "1.591436 ppm (fast) +- 0.040921"}}},
        result_case{"mark_on_one_line",
                    "12 0 0 0 3 1 1990 and more",
                    "1990-04-10 12:00:05.5",
                    "12:00:00",
                    "4/10/1990",
                    worked_results},
        // Nine days: the daily figures, and a line saying that a month has not yet passed.
        result_case{"under_30_days",
                    "12 0 0 0\r\n4 1 1990",
                    "1990-04-10 12:00:05.5",
                    "12:00:00",
                    "4/10/1990",
                    {{18, 10, "Your real time clock is off by 729165.555556 ticks per day"},
                     {19, 41, "0.611111 seconds per day"},
                     {20, 41, "month", false},
                     {21, 41, "7.073045 ppm (fast) +- 0.181870"}}},
        // The reference at the mark itself: no figure at all, and nothing divided by zero.
        result_case{"under_a_day",
                    "12 0 0 0\r\n4 10 1990",
                    "1990-04-10 12:00:05.5",
                    "12:00:00",
                    "4/10/1990",
                    {{18, 10, "day", false},
                     {19, 41, "day", false},
                     {21, 41, "no ppm: reference not after the mark"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the clock is kept by a time service shows on row 24; the test clock says either, and
// the log holds the mark's line with the test clock's state.
class time_service_test : public accuracy_fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(time_service_test, is_noted_under_the_results) {
    const bool synced = GetParam();
    write_file(work_path("kronlog.dat"), worked_mark);
    write_file(work_path("kronlog.log"),
               "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000 boot=e2e-boot-0 rt-boot=0 "
               "boot-mono=0 tick=10000 freq=0 hz=100 status=0x40\r\n");
    const int run = start_at_menu(
        {.binary = testclock_binary,
         .faketime = "1990-04-10 12:00:05.5",
         .env = {std::string("KRONLOG_TEST_CLOCK_SYNCED=") + (synced ? "1" : "0")}});
    ASSERT_TRUE(type_reference("12:00:00", "4/10/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    tmux().type(" ");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(24).empty(); }))
        << tmux().last().dump();
    const screen_capture s = tmux().last();
    EXPECT_TRUE(s.row_is(24, 1,
                         synced ? "Clock steered by a time service since the mark."
                                : "The clock ran undisturbed since the mark."))
        << s.dump();
    // Rows 18 to 20 are the worked figures either way; a clock a time service steers has no
    // rate of its own in the fit.
    EXPECT_TRUE(s.row_is(18, 10, "Your real time clock is off by 164062.250000 ticks per day"))
        << s.dump();
    EXPECT_TRUE(s.row_is(21, 41,
                         synced ? "no ppm: a time service steers it"
                                : "1.591435 ppm (fast) +- 0.040921"))
        << s.dump();
    EXPECT_TRUE(in_clock_colours(s, 24));
    expect_menu_after_one_key();
    expect_clean_exit(run);
}

INSTANTIATE_TEST_SUITE_P(states, time_service_test, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "synchronised" : "free_running");
});

// Without a usable mark there is nothing to measure from: one line says so and how to make one,
// and no reference is asked for.
struct no_mark_case {
    const char* name;
    const char* content;  // the file, or null for none
    bool directory = false;
};

void PrintTo(const no_mark_case& c, std::ostream* os) { *os << c.name; }

class no_mark_test : public accuracy_fixture, public ::testing::WithParamInterface<no_mark_case> {};

TEST_P(no_mark_test, says_so_and_asks_nothing) {
    const no_mark_case& c = GetParam();
    if (c.directory)
        ASSERT_TRUE(std::filesystem::create_directory(work_path("kronlog.dat")));
    else if (c.content)
        write_file(work_path("kronlog.dat"), c.content);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"});
    tmux().type("4");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(18).empty(); }))
        << tmux().last().dump();
    const screen_capture s = tmux().last();
    EXPECT_TRUE(row_matches(s, {18, 10, "mark", false})) << s.dump();
    EXPECT_TRUE(in_clock_colours(s, 18));
    EXPECT_NE(s.row(18).find(work_), std::string::npos) << "where it looked\n" << s.dump();
    EXPECT_NE(s.row(19).find("Press Enter."), std::string::npos) << s.dump();
    for (int y : {13, 14, 16, 20, 21})
        EXPECT_EQ(s.row(y), "") << "row " << y << "\n" << s.dump();

    expect_menu_after_enter();
    expect_clean_exit(run);
}

// A user who typed the reference at an ordinary speed, not seeing the notice that there is no
// mark, is left at the menu with nothing marked: the digits pass over the notice, Enter ends it,
// and nothing typed meanwhile chooses.
TEST_F(accuracy_fixture, a_reference_typed_into_the_no_mark_notice_chooses_nothing) {
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"});
    tmux().type("4");
    tmux().type("13:00:05");
    tmux().key("Enter");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && blank_from(s, 10);
    })) << tmux().last().dump();
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
    EXPECT_TRUE(tmux().last().row(24).find("No mark yet in ") != std::string::npos)
        << tmux().last().dump();
    expect_clean_exit(run);
}

INSTANTIATE_TEST_SUITE_P(
    files, no_mark_test,
    ::testing::Values(no_mark_case{"missing", nullptr}, no_mark_case{"not_numbers", "garbage\r\n"},
                      no_mark_case{"six_numbers", "12 0 0 0\r\n3 1"},
                      no_mark_case{"hour_out_of_range", "25 0 0 0\r\n3 1 1990"},
                      no_mark_case{"month_13", "12 0 0 0\r\n13 1 1990"},
                      no_mark_case{"huge_digits",
                                   "99999999999999999999999999999999 0 0 0\r\n3 1 1990"},
                      no_mark_case{"binary_junk", "\x01\xff\x80\x7f junk"},
                      no_mark_case{"empty", ""}, no_mark_case{"a_directory", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reference that cannot be understood is named, with what the entry expects, and nothing is
// computed; a time is refused before the date is asked.
struct bad_reference_case {
    const char* name;
    const char* time_line;
    const char* date_line;  // null: the date is not asked
    int col;                // where the refusal starts
    const char* named;      // what the line must say
};

void PrintTo(const bad_reference_case& c, std::ostream* os) { *os << c.name; }

class bad_reference_test : public accuracy_fixture,
                           public ::testing::WithParamInterface<bad_reference_case> {};

TEST_P(bad_reference_test, names_the_entry_and_computes_nothing) {
    const bad_reference_case& c = GetParam();
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"});
    tmux().type("4");
    ASSERT_TRUE(enter_line(tmux(), 13, "Current time: ", c.time_line));
    if (c.date_line) {
        ASSERT_TRUE(enter_line(tmux(), 14, "Current date: ", c.date_line));
    }
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(18).empty(); }))
        << tmux().last().dump();
    const screen_capture s = tmux().last();
    EXPECT_TRUE(row_matches(s, {18, c.col, c.named, false})) << s.dump();
    EXPECT_NE(s.row(18).find("Press Enter.") == std::string::npos
                  ? s.row(19).find("Press Enter.")
                  : 0,
              std::string::npos)
        << s.dump();
    if (!c.date_line) {
        EXPECT_EQ(s.row(14), "") << "the date was asked\n" << s.dump();
    }
    for (int y : {16, 20, 21, 22})
        EXPECT_EQ(s.row(y), "") << "row " << y << "\n" << s.dump();

    expect_menu_after_enter();
    EXPECT_FALSE(exists(work_path("kronlog.log"))) << "nothing is measured";
    expect_clean_exit(run);
}

const char* const bad_time =
    "Reference time not understood: hour 0-23, minute and second 0-59, whole seconds.";
const char* const bad_date = "Reference date not understood: month/day/year, year 1980-2099.";

INSTANTIATE_TEST_SUITE_P(
    entries, bad_reference_test,
    ::testing::Values(bad_reference_case{"time_of_two_numbers", "12:00", nullptr, 1, bad_time},
                      bad_reference_case{"empty_time", "", nullptr, 1, bad_time},
                      bad_reference_case{"hour_25", "25:00:00", nullptr, 1, bad_time},
                      bad_reference_case{"a_fraction", "12:00:05.5", nullptr, 1, bad_time},
                      bad_reference_case{"date_of_two_numbers", "12:00:00", "4/10", 10, bad_date},
                      bad_reference_case{"two_digit_year", "12:00:00", "4/10/90", 10, bad_date},
                      bad_reference_case{"month_13", "12:00:00", "13/10/1990", 10, bad_date},
                      bad_reference_case{"thirty_february", "12:00:00", "2/30/1990", 10,
                                         "Reference date not understood: 2/30/1990 is no day of "
                                         "the calendar."}),
    [](const auto& info) { return std::string(info.param.name); });

// How many bytes the terminal tty holds that no process has read yet; -1 when it cannot tell.
int unread_bytes(const std::string& tty) {
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = -1;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        n = -1;
    ::close(fd);
    return n;
}

// A key pressed while kronlog was stopped at the strike prompt reaches it only once it is
// continued, however long after: it is no strike, the prompt asks again and nothing is logged;
// the next key strikes. A stop with no key pressed changes nothing.
TEST_F(accuracy_fixture, a_key_pressed_while_stopped_is_no_strike) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"});
    const pid_t pid = wait_process(run);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(type_reference("12:00:00", "4/10/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    const std::string tty = tmux().format("#{pane_tty}");
    const auto wait_state = [&](bool stopped) {
        return tmux().wait_for([&](const screen_capture&) {
            return (process_state(pid) == 'T') == stopped;
        });
    };

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_state(true));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(wait_state(false));

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_state(true));
    tmux().type("x");
    ASSERT_TRUE(tmux().wait_for([&](const screen_capture&) { return unread_bytes(tty) > 0; }))
        << "the key never reached the terminal";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.row_is(18, 10, "kronlog was stopped at the strike; strike again.") &&
               s.row_is(16, 20, press_prompt) && s.row(19).empty() && s.row(21).empty();
    })) << tmux().last().dump();
    EXPECT_FALSE(exists(work_path("kronlog.log"))) << "the key was logged as a strike";

    tmux().type(" ");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_results(s, worked_results);
    })) << tmux().last().dump();
    EXPECT_NE(read_file(work_path("kronlog.log")).find("measure mark=12,0,0,0,3,1,1990 "),
              std::string::npos);
    expect_menu_after_one_key();
    expect_clean_exit(run);
}

}  // namespace
}  // namespace kronlog::e2e
