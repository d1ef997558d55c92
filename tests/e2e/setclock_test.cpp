// Choices 1 and 2: setting the clock from typed lines, and marking it. The production program is
// always run without the right to set the clock, so the host refuses it; the program with the
// test clock keeps what it sets inside the process.
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

const char* const frozen = "1990-04-10 12:00:05.5";

struct set_case {
    const char* name;
    const char* choice;
    const char* time_line;
    const char* date_line;
    const char* clock;   // the live clock afterwards
    const char* mark;    // kronlog.dat afterwards, or null for none
    const char* status;  // the line at row 22 of the menu afterwards, or null for none
};

void PrintTo(const set_case& c, std::ostream* os) { *os << c.name; }

// The menu as it comes back after an action: rows 10 on blank but for status at row 22.
bool back_at_menu(const screen_capture& s, const std::string& clock, const char* status) {
    if (!shows_menu_and_clock(s, clock))
        return false;
    for (int y = 10; y <= 25; ++y)
        if (y == 22 && status ? !s.row_is(22, 10, status) : !menu_row_blank(s, y))
            return false;
    return true;
}

class set_clock_test : public kronlog_test, public ::testing::WithParamInterface<set_case> {};

TEST_P(set_clock_test, sets_what_was_typed_and_marks_on_choice_2) {
    const set_case& c = GetParam();
    const int run = start_at_menu({.binary = testclock_binary, .faketime = frozen},
                                  "4-10-1990  12:00:05");
    tmux().type(c.choice);
    ASSERT_TRUE(enter_line(tmux(), 15, "New time: ", c.time_line));
    ASSERT_TRUE(enter_line(tmux(), 16, "New date: ", c.date_line));

    // No wait: the menu comes back at once, nothing typed stays on screen, and after choice 2
    // one line says what was marked.
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return back_at_menu(s, c.clock, c.status);
    })) << tmux().last().dump();
    if (c.mark) {
        EXPECT_EQ(read_file(work_path("kronlog.dat")), c.mark);
    } else {
        EXPECT_FALSE(exists(work_path("kronlog.dat")));
    }

    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
}

INSTANTIATE_TEST_SUITE_P(
    entries, set_clock_test,
    ::testing::Values(
        set_case{"time_and_date", "2", "23:59:58", "12/31/1999", "12-31-1999  23:59:58",
                 "23 59 58 0\r\n12 31 1999", "Marked 12-31-1999 23:59:58.00."},
        set_case{"other_separators", "2", "12h30m5s", "3-15-1990", "3-15-1990  12:30:05",
                 "12 30 5 0\r\n3 15 1990", "Marked 3-15-1990 12:30:05.00."},
        // An empty time line still asks the date; the clock keeps its time and its fraction.
        set_case{"time_skipped", "2", "", "12/31/1999", "12-31-1999  12:00:05",
                 "12 0 5 50\r\n12 31 1999", "Marked 12-31-1999 12:00:05.50."},
        set_case{"date_skipped", "2", "23 59 58", "", "4-10-1990  23:59:58",
                 "23 59 58 0\r\n4 10 1990", "Marked 4-10-1990 23:59:58.00."},
        set_case{"both_skipped_still_marks", "2", "", "", "4-10-1990  12:00:05",
                 "12 0 5 50\r\n4 10 1990", "Marked 4-10-1990 12:00:05.50."},
        set_case{"choice_1_does_not_mark", "1", "23:59:58", "12/31/1999", "12-31-1999  23:59:58",
                 nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Any line but an empty one that does not set the clock is told at row 22 until a key is
// pressed, the rest of the action is dropped, and choice 2 writes no mark: a mark of a clock that
// was not set as the user believes would later pass for the moment it was right.
struct refused_line_case {
    const char* name;
    const char* choice;
    const char* time_line;
    const char* date_line;  // null: the date must not be asked
    const char* notice;
    const char* clock;      // the live clock afterwards
};

void PrintTo(const refused_line_case& c, std::ostream* os) { *os << c.name; }

class refused_line_test : public kronlog_test,
                          public ::testing::WithParamInterface<refused_line_case> {};

TEST_P(refused_line_test, says_so_and_writes_no_mark) {
    const refused_line_case& c = GetParam();
    const int run = start_at_menu({.binary = testclock_binary, .faketime = frozen},
                                  "4-10-1990  12:00:05");
    tmux().type(c.choice);
    ASSERT_TRUE(enter_line(tmux(), 15, "New time: ", c.time_line));
    if (c.date_line) {
        ASSERT_TRUE(enter_line(tmux(), 16, "New date: ", c.date_line));
    }

    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return shows_closing_notice(s, 22, c.notice);
    })) << tmux().last().dump();
    EXPECT_TRUE(c.date_line || tmux().last().row(16).empty()) << "the date was asked\n"
                                                                 << tmux().last().dump();
    EXPECT_FALSE(exists(work_path("kronlog.dat")));

    // Only Enter dismisses the notice: the x typed before it does nothing.
    tmux().type("x");
    tmux().key("Enter");
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return back_at_menu(s, c.clock, nullptr);
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
}

constexpr const char* bad_time =
    "New time not understood: hour 0-23, minute and second 0-59. Not marked.";
constexpr const char* bad_date =
    "New date not understood: month/day/year, year 1980-2099. Not marked.";

INSTANTIATE_TEST_SUITE_P(
    lines, refused_line_test,
    ::testing::Values(
        refused_line_case{"hour_25", "2", "25:00:00", nullptr, bad_time, "4-10-1990  12:00:05"},
        refused_line_case{"two_characters", "2", "23", nullptr, bad_time,
                          "4-10-1990  12:00:05"},
        refused_line_case{"hour_and_minute_only", "2", "12.30", nullptr, bad_time,
                          "4-10-1990  12:00:05"},
        // Cut to 8 bits this would be midnight.
        refused_line_case{"too_wide_for_the_field", "2", "256:00:00", nullptr, bad_time,
                          "4-10-1990  12:00:05"},
        refused_line_case{"choice_1", "1", "25:00:00", nullptr,
                          "New time not understood: hour 0-23, minute and second 0-59.",
                          "4-10-1990  12:00:05"},
        refused_line_case{"thirty_february", "2", "", "2/30/1990", bad_date,
                          "4-10-1990  12:00:05"},
        refused_line_case{"day_first_is_month_15", "2", "", "15 3 1990", bad_date,
                          "4-10-1990  12:00:05"},
        // The time was taken before the date was typed.
        refused_line_case{"two_digit_year_after_a_time", "2", "23:59:58", "3 15 90", bad_date,
                          "4-10-1990  23:59:58"}),
    [](const auto& info) { return std::string(info.param.name); });

// When the host will not set the clock, the user is told why and how to fix it, and choice 2
// writes no mark: a mark of a clock that was never set would pass for a right one.
struct refusal_case {
    const char* name;
    bool production;  // the real program on the real clock, else the test clock told to refuse
    const char* choice;
    const char* notice;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class refusal_test : public kronlog_test, public ::testing::WithParamInterface<refusal_case> {};

struct clock_pair {
    std::int64_t real_ms;
    std::int64_t steady_ms;
};

clock_pair clocks_now() {
    timespec r{};
    timespec m{};
    ::clock_gettime(CLOCK_REALTIME, &r);
    ::clock_gettime(CLOCK_MONOTONIC, &m);
    return {r.tv_sec * 1000LL + r.tv_nsec / 1'000'000, m.tv_sec * 1000LL + m.tv_nsec / 1'000'000};
}

// A host that will not set the time will not set the date either: the refusal comes right
// after the time line, before any date is asked.
TEST_P(refusal_test, says_why_before_the_date_and_writes_no_mark) {
    const refusal_case& c = GetParam();
    const clock_pair before = clocks_now();
    run_options opts{
        .binary = testclock_binary, .faketime = frozen, .env = {"KRONLOG_TEST_CLOCK_REFUSE=1"}};
    std::string time_line = "23:59:58";
    if (c.production) {
        // Should the host ever take it, the clock is set to what it reads already.
        opts = {};
        const std::time_t now = std::time(nullptr) + 1;
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        char t[16];
        std::strftime(t, sizeof t, "%H:%M:%S", &tm);
        time_line = t;
    }
    const int run = start_at_menu(opts);
    tmux().type(c.choice);
    ASSERT_TRUE(enter_line(tmux(), 15, "New time: ", time_line));

    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(22).empty(); }))
        << tmux().last().dump();
    // The message waits for a key, so everything else stays as it was typed.
    EXPECT_TRUE(tmux().last().row_is(15, 20, "New time: " + time_line)) << tmux().last().dump();
    EXPECT_TRUE(tmux().last().row(16).empty()) << "the date was asked\n" << tmux().last().dump();
    EXPECT_TRUE(shows_closing_notice(tmux().last(), 22, c.notice)) << tmux().last().dump();
    EXPECT_FALSE(exists(work_path("kronlog.dat")));

    tmux().type("x");
    tmux().key("Enter");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && s.row(22).empty();
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_FALSE(exists(work_path("kronlog.dat")));

    // This machine's clock ran on undisturbed, as far as a tolerance of seconds can tell.
    const clock_pair after = clocks_now();
    const std::int64_t step = (after.real_ms - before.real_ms) -
                              (after.steady_ms - before.steady_ms);
    EXPECT_LT(std::abs(step), 2000) << "the real clock moved by " << step << " ms";
}

// kronlog runs as the tests do, without the capability: root is told that it lacks it.
const bool as_root = ::geteuid() == 0;
const char* const no_right_no_mark =
    as_root ? "Clock not set: kronlog lacks the capability CAP_SYS_TIME. Not marked."
            : "Clock not set: needs root or the capability CAP_SYS_TIME. Not marked.";

INSTANTIATE_TEST_SUITE_P(
    hosts, refusal_test,
    ::testing::Values(refusal_case{"production_choice_2", true, "2", no_right_no_mark},
                      refusal_case{"production_choice_1", true, "1",
                                   as_root
                                       ? "Clock not set: kronlog lacks the capability CAP_SYS_TIME."
                                       : "Clock not set: needs root or the capability "
                                         "CAP_SYS_TIME."},
                      refusal_case{"test_clock_refusing_choice_2", false, "2", no_right_no_mark}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kronlog::e2e
