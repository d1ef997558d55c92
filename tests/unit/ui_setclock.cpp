// Setting the clock from typed lines, against the fake clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "fake_clock.hpp"
#include "platform/console.hpp"
#include "support.hpp"
#include "terminal_script.hpp"
#include "ui/setclock.hpp"

namespace kronlog {

namespace {

using namespace test;

// The clock before every entry: 1 March 1990, 12:00:00.25. The fraction shows which setting
// keeps it (the date) and which restarts the second (the time).
const std::time_t start = utc(1990, 3, 1, 12, 0, 0);
constexpr long start_nsec = 250'000'000;

class UiSetClock : public ::testing::Test {
protected:
    void SetUp() override {
        script::clear();
        screen_reset(console_screen());
        fake_clock::reset(start, start_nsec);
    }

    tz_scope tz_{"UTC"};
};

using setter = int (*)();

struct set_case {
    const char* what;
    setter set;
    const char* typed;
    std::time_t expected;  // the clock's new second, or 0 when it must be left alone
};

const set_case set_cases[] = {
    {"time with colons", set_time, "23:59:58\r", utc(1990, 3, 1, 23, 59, 58)},
    {"time with spaces", set_time, "12 30 5\r", utc(1990, 3, 1, 12, 30, 5)},
    {"time with letters", set_time, "12h30m5s\r", utc(1990, 3, 1, 12, 30, 5)},
    {"midnight", set_time, "0:0:0\r", utc(1990, 3, 1, 0, 0, 0)},
    {"minus sign", set_time, "-5 10 20\r", utc(1990, 3, 1, 5, 10, 20)},
    {"hour 24", set_time, "24:00:00\r", 0},
    {"minute 60", set_time, "23:60:00\r", 0},
    {"second 60", set_time, "23:59:60\r", 0},
    {"hour 256 is not midnight", set_time, "256:00:00\r", 0},
    {"second 256 is not 0", set_time, "12:00:256\r", 0},
    {"hour of twenty digits", set_time, "9999999999999 0 0\r", 0},
    {"empty time", set_time, "\r", 0},
    {"two characters of time", set_time, "12\r", 0},
    {"two numbers of time", set_time, "1 2\r", 0},
    {"two numbers and more characters", set_time, "12:30\r", 0},
    {"date with slashes", set_date, "3/15/1990\r", utc(1990, 3, 15, 12, 0, 0)},
    {"date with dashes", set_date, "3-15-1990\r", utc(1990, 3, 15, 12, 0, 0)},
    {"29 February of a leap year", set_date, "2 29 1992\r", utc(1992, 2, 29, 12, 0, 0)},
    {"29 February of another year", set_date, "2 29 1991\r", 0},
    {"31 April", set_date, "4 31 1990\r", 0},
    {"month 13", set_date, "13 1 1990\r", 0},
    {"month 0", set_date, "0 1 1990\r", 0},
    {"day 0", set_date, "1 0 1990\r", 0},
    {"day first is month 15", set_date, "15 3 1990\r", 0},
    {"day 259 is not the 3rd", set_date, "3 259 1990\r", 0},
    {"month 259 is not March", set_date, "259 15 1990\r", 0},
    {"year 67526 is not 1990", set_date, "3 15 67526\r", 0},
    {"a year typed short", set_date, "3 15 90\r", 0},
    {"empty date", set_date, "\r", 0},
    {"two numbers of date", set_date, "1 2\r", 0},
};

TEST_F(UiSetClock, TakesValidEntriesAndLeavesTheClockForEveryOther) {
    for (const set_case& c : set_cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        fake_clock::reset(start, start_nsec);
        script::type(c.typed);

        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(script::left(), 0);
        if (c.expected) {
            EXPECT_EQ(fake_clock::sets, 1);
            EXPECT_EQ(fake_clock::now.tv_sec, c.expected);
            // The time restarts the typed second; the date keeps the running fraction.
            EXPECT_EQ(fake_clock::now.tv_nsec, c.set == set_time ? 0 : start_nsec);
        } else {
            EXPECT_EQ(fake_clock::sets, 0);
            EXPECT_EQ(fake_clock::now.tv_sec, start);
            EXPECT_EQ(fake_clock::now.tv_nsec, start_nsec);
        }
    }
}

TEST_F(UiSetClock, PromptsAtTheCursorInTheAttributeInForce) {
    textattr(0x1D);
    gotoxy(20, 15);
    script::type("23:59:58\r");
    set_time();
    gotoxy(20, 16);
    script::type("\r");
    set_date();

    EXPECT_EQ(script::row_text(15), std::string(19, ' ') + "New time: 23:59:58" +
                                        std::string(43, ' '));
    EXPECT_EQ(script::row_text(16), std::string(19, ' ') + "New date: " + std::string(51, ' '));
    for (int x = 20; x < 38; ++x)
        EXPECT_EQ(script::attr_at(x, 15), 0x1D) << "column " << x;
    EXPECT_EQ(script::attr_at(38, 15), 0x07);
}

struct refusal_case {
    const char* what;
    setter set;
    const char* typed;
    int host_errno;
    int result;
};

TEST_F(UiSetClock, ReturnsTheHostsRefusalButNotARefusalForRange) {
    const refusal_case cases[] = {
        {"time refused", set_time, "12:00:00\r", EPERM, EPERM},
        {"date refused", set_date, "3 15 1990\r", EPERM, EPERM},
        {"another errno passes through", set_time, "12:00:00\r", EACCES, EACCES},
        {"time out of range never reaches the host", set_time, "24:00:00\r", EPERM, 0},
        {"date out of range never reaches the host", set_date, "2 29 1991\r", EPERM, 0},
        {"skipped time", set_time, "\r", EPERM, 0},
        {"two numbers of date", set_date, "1 2\r", EPERM, 0},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        fake_clock::reset(start, start_nsec);
        fake_clock::refuse = c.host_errno;
        script::type(c.typed);

        EXPECT_EQ(c.set(), c.result);
        EXPECT_EQ(script::left(), 0);
        EXPECT_EQ(fake_clock::sets, 0);
        EXPECT_EQ(fake_clock::now.tv_sec, start);
        EXPECT_EQ(fake_clock::now.tv_nsec, start_nsec);
    }
}

}  // namespace

}  // namespace kronlog
