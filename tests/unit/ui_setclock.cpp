// Setting the clock from typed lines, against the fake clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <cstring>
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
// A quarter of a second, because a start of 0 could not tell a kept fraction from a restarted
// second.
constexpr long start_nsec = 250'000'000;

// Every test that goes through the prompts begins from the same state: no typed keys, a blank
// console and the fake clock at start. The tests of the line parsers and of the notices need none
// of this and use plain TEST.
class UiSetClock : public ::testing::Test {
protected:
    void SetUp() override {
        script::clear();
        screen_reset(console_screen());
        fake_clock::reset(start, start_nsec);
    }

    // A typed time is local time, while the expected values are built with utc(). The two agree
    // only while the zone is UTC; a test that needs another zone changes it through this member.
    tz_scope tz_{"UTC"};
};

using setter = entry_result (*)();

// What the typed lines mean, before any clock is asked.
struct line_case {
    const char* what;
    // Picks the parser under test, and with it how a, b and c are read: month, day, year when
    // true, hour, minute, second when false.
    bool date;
    const char* line;
    line_kind kind;
    int a, b, c;  // the hour, minute and second, or month, day and year, of a valid line
};

// In rows that are not valid the three numbers are fillers and are not compared. Several rows sit
// on a limit, such as 12/31/1979 beside 1/1/1980. Others would pass if a number were cut to fewer
// bits before its range check: 256 in 8 bits is 0, and 67526 - 65536 is 1990.
const line_case line_cases[] = {
    {"empty time", false, "", line_kind::empty, 0, 0, 0},
    {"time with colons", false, "23:59:58", line_kind::valid, 23, 59, 58},
    {"time with letters", false, "12h30m5s", line_kind::valid, 12, 30, 5},
    {"midnight", false, "0:0:0", line_kind::valid, 0, 0, 0},
    // A fraction would be dropped without a word: the clock would not be set as typed.
    {"a fraction of a second", false, "12:30:05.50", line_kind::invalid, 0, 0, 0},
    {"a fourth number of time", false, "12 30 5 1", line_kind::invalid, 0, 0, 0},
    {"a fourth number of date", true, "3/15/1990/2", line_kind::invalid, 0, 0, 0},
    {"one character of time", false, "1", line_kind::invalid, 0, 0, 0},
    {"two characters of time", false, "12", line_kind::invalid, 0, 0, 0},
    {"three characters, two numbers", false, "1 2", line_kind::invalid, 0, 0, 0},
    {"hour and minute only", false, "12.30", line_kind::invalid, 0, 0, 0},
    {"only separators", false, "   ", line_kind::invalid, 0, 0, 0},
    {"hour 24", false, "25:00:00", line_kind::invalid, 0, 0, 0},
    {"minute 60", false, "23:60:00", line_kind::invalid, 0, 0, 0},
    {"second 60", false, "23:59:60", line_kind::invalid, 0, 0, 0},
    {"hour 256 is not midnight", false, "256:00:00", line_kind::invalid, 0, 0, 0},
    {"a date typed as a time", false, "2 30 1990", line_kind::invalid, 0, 0, 0},
    {"hour of twenty digits", false, "99999999999999999999 0 0", line_kind::invalid, 0, 0, 0},
    {"empty date", true, "", line_kind::empty, 0, 0, 0},
    {"date with slashes", true, "3/15/1990", line_kind::valid, 3, 15, 1990},
    {"29 February of a leap year", true, "2 29 1992", line_kind::valid, 2, 29, 1992},
    {"first settable day", true, "1/1/1980", line_kind::valid, 1, 1, 1980},
    {"last settable day", true, "12/31/2099", line_kind::valid, 12, 31, 2099},
    {"two numbers of date", true, "1 2", line_kind::invalid, 0, 0, 0},
    {"29 February of a common year", true, "2 29 1991", line_kind::invalid, 0, 0, 0},
    {"30 February", true, "2/30/1992", line_kind::invalid, 0, 0, 0},
    {"31 April", true, "4 31 1990", line_kind::invalid, 0, 0, 0},
    {"32 January", true, "1/32/1990", line_kind::invalid, 0, 0, 0},
    {"month 13", true, "13 1 1990", line_kind::invalid, 0, 0, 0},
    {"month 0", true, "0 1 1990", line_kind::invalid, 0, 0, 0},
    {"day 0", true, "1 0 1990", line_kind::invalid, 0, 0, 0},
    {"day first is month 15", true, "15 3 1990", line_kind::invalid, 0, 0, 0},
    {"two-digit year", true, "3 15 90", line_kind::invalid, 0, 0, 0},
    {"two-digit year of this century", true, "12/22/26", line_kind::invalid, 0, 0, 0},
    {"year before the settable ones", true, "12/31/1979", line_kind::invalid, 0, 0, 0},
    {"year after them", true, "1/1/2100", line_kind::invalid, 0, 0, 0},
    {"year 67526 is not 1990 cut to 16 bits", true, "3 15 67526", line_kind::invalid, 0, 0, 0},
};

// Calls the parsers directly, without console or clock, so a failure here lies in the reading of
// the line and not in the prompt or the setting.
TEST(UiSetClockLines, TellAnEmptyLineFromAValidOneAndFromAnyOther) {
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(c.what);
        const int count = static_cast<int>(std::strlen(c.line));
        if (c.date) {
            // The 99s are values that no valid row expects. A parser that reports a valid line but
            // forgets to store a field therefore fails the comparisons below.
            date d = make_date(99, 99, 99);
            // An ASSERT, so the first wrong kind ends the whole test and the later rows do not
            // run.
            ASSERT_EQ(parse_date_line(c.line, count, d), c.kind);
            if (c.kind == line_kind::valid) {
                EXPECT_EQ(d.da_mon, c.a);
                EXPECT_EQ(d.da_day, c.b);
                EXPECT_EQ(d.da_year, c.c);
            }
        } else {
            time t = make_time(99, 99, 99, 99);
            ASSERT_EQ(parse_time_line(c.line, count, t), c.kind);
            if (c.kind == line_kind::valid) {
                EXPECT_EQ(t.ti_hour, c.a);
                EXPECT_EQ(t.ti_min, c.b);
                EXPECT_EQ(t.ti_sec, c.c);
                // Starts at 99 above, so 0 here shows that the parser writes the hundredths
                // itself, although no number was typed for them.
                EXPECT_EQ(t.ti_hund, 0);
            }
        }
    }
}

// The line is read as read_entry stored it: only count characters, the rest not looked at.
TEST(UiSetClockLines, ReadOnlyTheStoredCharacters) {
    time t{};
    // Five characters are "12:30", two numbers only, which is invalid just like a line that ends
    // there.
    EXPECT_EQ(parse_time_line("12:30:05", 5, t), line_kind::invalid);
    // A count of 0 makes the line empty, whatever the text behind the pointer holds.
    EXPECT_EQ(parse_time_line("12:30:05", 0, t), line_kind::empty);
    date d{};
    // Nine characters end exactly after 1990, so the words that follow must not spoil the date.
    EXPECT_EQ(parse_date_line("3/15/1990 and more", 9, d), line_kind::valid);
    EXPECT_EQ(d.da_year, 1990);
    // Seven characters leave "3/15/19". The year is cut to 19 and falls below 1980, although the
    // full text holds a valid date.
    EXPECT_EQ(parse_date_line("3/15/1990", 7, d), line_kind::invalid) << "year 19";
}

struct notice_case {
    const char* what;
    bool date;
    // The status and, for a refusal, the host's errno. The number matters only there: EPERM gets a
    // wording of its own, EINVAL the system's text for it.
    entry_result result;
    // Adds " Not marked." to the notice of a failed entry. Set, skipped and cancelled entries stay
    // without text even when it is true.
    bool marking;
    const char* text;
    // Last and with a default, so that only the rows about root have to give it. It changes the
    // advice after EPERM: root is not told that it needs root.
    bool root = false;
};

TEST(UiSetClockNotices, NameTheEntryAndWhatIsExpected) {
    const notice_case cases[] = {
        {"time skipped", false, {entry_status::skipped, 0}, true, ""},
        {"date set", true, {entry_status::set, 0}, true, ""},
        {"time not understood", false, {entry_status::invalid, 0}, false,
         "New time not understood: hour 0-23, minute and second 0-59."},
        {"time not understood, marking", false, {entry_status::invalid, 0}, true,
         "New time not understood: hour 0-23, minute and second 0-59. Not marked."},
        {"date not understood", true, {entry_status::invalid, 0}, false,
         "New date not understood: month/day/year, year 1980-2099."},
        {"date not understood, marking", true, {entry_status::invalid, 0}, true,
         "New date not understood: month/day/year, year 1980-2099. Not marked."},
        {"time skipped by summer time", false, {entry_status::no_such_time, 0}, false,
         "New time not set: today's clock change skips this time."},
        {"date skipping the time", true, {entry_status::no_such_time, 0}, true,
         "New date not set: that day's clock change skips this time. Not marked."},
        {"no right to set the clock", false, {entry_status::refused, EPERM}, false,
         "Clock not set: needs root or the capability CAP_SYS_TIME."},
        {"no right, marking", true, {entry_status::refused, EPERM}, true,
         "Clock not set: needs root or the capability CAP_SYS_TIME. Not marked."},
        // Root is refused only where it lacks the capability: told to be root, it could not act.
        {"root without the capability", false, {entry_status::refused, EPERM}, false,
         "Clock not set: kronlog lacks the capability CAP_SYS_TIME.", true},
        {"root without the capability, marking", true, {entry_status::refused, EPERM}, true,
         "Clock not set: kronlog lacks the capability CAP_SYS_TIME. Not marked.", true},
        {"another refusal says the host's words", false, {entry_status::refused, EINVAL},
         false, "Clock not set: Invalid argument."},
        {"time given up with Escape", false, {entry_status::cancelled, 0}, true, ""},
    };
    for (const notice_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = setting_notice(c.date, c.result, c.marking, c.root);
        EXPECT_EQ(text, c.text);
        // Columns 10 to 80 are 71 cells. The longest notice, a time not understood while marking,
        // is 59 characters plus 12 for " Not marked.", which fills them exactly: one more
        // character in it fails here.
        EXPECT_LE(text.size(), 71u) << "a notice runs from column 10 to 80";
    }
}

struct set_case {
    const char* what;
    // The function that prompts, reads and sets. Holding it in the row lets one loop drive both
    // the time and the date.
    setter set;
    // The keys as typed, with the closing \r for Enter. A lone \r is an empty line, which skips
    // the entry.
    const char* typed;
    entry_status status;
    // 0 can serve as the mark because it stands for 1 January 1970, and no row sets a date before
    // 1980.
    std::time_t expected;  // the clock's new second, or 0 when it must be left alone
};

// A time keeps the clock's date and a date keeps its time of day: 23:59:58 lands on 1 March 1990,
// and 3-15-1990 lands at 12:00:00. A minus sign only separates, so "-5 10 20" is 05:10:20. Day 259
// would turn into the 3rd if cut to 8 bits, since 259 - 256 is 3.
const set_case set_cases[] = {
    {"time with colons", set_time, "23:59:58\r", entry_status::set, utc(1990, 3, 1, 23, 59, 58)},
    {"time with spaces", set_time, "12 30 5\r", entry_status::set, utc(1990, 3, 1, 12, 30, 5)},
    {"minus sign", set_time, "-5 10 20\r", entry_status::set, utc(1990, 3, 1, 5, 10, 20)},
    {"hour 24", set_time, "24:00:00\r", entry_status::invalid, 0},
    {"second 256 is not 0", set_time, "12:00:256\r", entry_status::invalid, 0},
    {"empty time", set_time, "\r", entry_status::skipped, 0},
    {"two characters of time", set_time, "12\r", entry_status::invalid, 0},
    {"two numbers of time", set_time, "1 2\r", entry_status::invalid, 0},
    {"date with dashes", set_date, "3-15-1990\r", entry_status::set, utc(1990, 3, 15, 12, 0, 0)},
    {"29 February of a leap year", set_date, "2 29 1992\r", entry_status::set,
     utc(1992, 2, 29, 12, 0, 0)},
    {"31 April", set_date, "4 31 1990\r", entry_status::invalid, 0},
    {"day 259 is not the 3rd", set_date, "3 259 1990\r", entry_status::invalid, 0},
    {"a year typed short", set_date, "3 15 90\r", entry_status::invalid, 0},
    {"empty date", set_date, "\r", entry_status::skipped, 0},
    {"two numbers of date", set_date, "1 2\r", entry_status::invalid, 0},
};

TEST_F(UiSetClock, SetsTheClockFromAValidLineAndFromNoOther) {
    for (const set_case& c : set_cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        // SetUp runs once for the whole test, not for each row, so the script and the clock are
        // put back here. Otherwise a row would start from the time the row before it had set.
        fake_clock::reset(start, start_nsec);
        script::type(c.typed);

        const entry_result r = c.set();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, 0);
        // The entry must use up its whole line, Enter included, or the rest would be read by the
        // next prompt.
        EXPECT_EQ(script::left(), 0);
        if (c.expected) {
            // One call has to set the clock in a single step; a second one would show up in this
            // count.
            EXPECT_EQ(fake_clock::sets, 1);
            EXPECT_EQ(fake_clock::now.tv_sec, c.expected);
            // The time restarts the typed second; the date keeps the running fraction.
            EXPECT_EQ(fake_clock::now.tv_nsec, c.set == set_time ? 0 : start_nsec);
        } else {
            // The count is checked beside the value, because setting the clock to the time it
            // already shows would leave the value unchanged.
            EXPECT_EQ(fake_clock::sets, 0);
            EXPECT_EQ(fake_clock::now.tv_sec, start);
            EXPECT_EQ(fake_clock::now.tv_nsec, start_nsec);
        }
    }
}

// Uses an attribute other than 0x07 and a column other than 1, so a prompt that chose its own
// colour or place would be noticed.
TEST_F(UiSetClock, PromptsAtTheCursorInTheAttributeInForce) {
    textattr(0x1D);
    gotoxy(20, 15);
    script::type("23:59:58\r");
    set_time();
    gotoxy(20, 16);
    script::type("\r");
    set_date();

    // The row is compared across its full width: 19 blanks, 18 characters of prompt and typed
    // time, 43 blanks, 80 in all. Anything stray on either side fails.
    EXPECT_EQ(script::row_text(15), std::string(19, ' ') + "New time: 23:59:58" +
                                        std::string(43, ' '));
    EXPECT_EQ(script::row_text(16), std::string(19, ' ') + "New date: " + std::string(51, ' '));
    // Columns 20 to 37 hold the 10 characters of the prompt and the 8 typed ones, so the echo is
    // checked for the attribute as well.
    for (int x = 20; x < 38; ++x)
        EXPECT_EQ(script::attr_at(x, 15), 0x1D) << "column " << x;
    // The first cell after the typed text still has 0x07: neither Enter nor the end of the entry
    // paints beyond it.
    EXPECT_EQ(script::attr_at(38, 15), 0x07);
}

struct refusal_case {
    const char* what;
    setter set;
    const char* typed;
    // Handed to the fake clock, which then refuses to be set and gives this errno. Rows that
    // expect invalid or skipped carry one too: had the clock been asked, their status would be
    // refused.
    int host_errno;
    entry_status status;
};

TEST_F(UiSetClock, ReturnsTheHostsRefusalButNeverAsksItWithALineNotUnderstood) {
    const refusal_case cases[] = {
        {"time refused", set_time, "12:00:00\r", EPERM, entry_status::refused},
        {"date refused", set_date, "3 15 1990\r", EPERM, entry_status::refused},
        {"another errno passes through", set_time, "12:00:00\r", EACCES, entry_status::refused},
        {"time out of range never reaches the host", set_time, "24:00:00\r", EPERM,
         entry_status::invalid},
        {"date out of range never reaches the host", set_date, "2 29 1991\r", EPERM,
         entry_status::invalid},
        {"skipped time", set_time, "\r", EPERM, entry_status::skipped},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        fake_clock::reset(start, start_nsec);
        fake_clock::refuse = c.host_errno;
        script::type(c.typed);

        const entry_result r = c.set();
        EXPECT_EQ(r.status, c.status);
        // The errno comes back unchanged with a refusal, and is 0 for any other status.
        EXPECT_EQ(r.error, c.status == entry_status::refused ? c.host_errno : 0);
        EXPECT_EQ(script::left(), 0);
        // Holds for the refused rows too, as the fake counts only settings that went through.
        EXPECT_EQ(fake_clock::sets, 0);
        EXPECT_EQ(fake_clock::now.tv_sec, start);
        // Matters most for the rows that type 12:00:00. That is the second the clock already
        // shows, so only the fraction would tell if the time had been set after all.
        EXPECT_EQ(fake_clock::now.tv_nsec, start_nsec);
    }
}

TEST_F(UiSetClock, ATimeThatSummerTimeSkipsIsNotSet) {
    // 25 March 1990 in Berlin, the day summer time began: 02:30 never came.
    tz_.set("CET-1CEST,M3.5.0,M9.5.0/3");
    // 00:30 UTC is 01:30 in Berlin, half an hour before clocks go from 02:00 to 03:00. The typed
    // time is taken on the clock's current day, so the clock must stand on 25 March for 02:30 to
    // be missing.
    fake_clock::reset(utc(1990, 3, 25, 0, 30, 0), start_nsec);
    script::type("2:30:00\r");
    // The line itself is well formed, with each number in range. It fails only when it is turned
    // into a moment of that day, hence a status apart from invalid.
    EXPECT_EQ(set_time().status, entry_status::no_such_time);
    // The time must not be moved to a neighbouring hour and set there, as mktime may do with a
    // local time that does not exist.
    EXPECT_EQ(fake_clock::sets, 0);
}

}  // namespace

}  // namespace kronlog
