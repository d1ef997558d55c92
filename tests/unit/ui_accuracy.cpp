// The accuracy dialogue with a prepared mark file and the fake clock moved at the strike key.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_clock.hpp"
#include "platform/console.hpp"
#include "platform/keys.hpp"
#include "support.hpp"
#include "file_faults.hpp"
#include "terminal_script.hpp"
#include "core/logfile.hpp"
#include "platform/clock.hpp"
#include "cli/history.hpp"
#include "ui/accuracy.hpp"

namespace kronlog {

namespace {

using namespace test;

const std::string blank = pad(1, "");

// A figure as "%lf" writes it, or what a division by zero would show in its place.
bool has_figure(const std::string& s) {
    const auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '.' && digit(i - 1) && digit(i + 1))
            return true;
    return s.find("inf") != s.npos || s.find("nan") != s.npos;
}

// Mark of the worked example: 12:00:00 on 1 March 1990.
constexpr const char* example_mark = "12 0 0 0\r\n3 1 1990";

// The clock before the strike key: far enough from every reference that a reading taken too
// early gives figures no case expects.
const std::time_t before_strike = utc(1990, 1, 1, 0, 0, 0);

class UiAccuracy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(before_strike);
    }

    static void write_mark(const char* text) { write_file("kronlog.dat", text); }

    // Types the two reference lines, then a strike key at which the clock reads sec + nsec.
    static void type_reference(const char* time_line, const char* date_line, std::time_t sec,
                               long nsec, bool function_key = false) {
        script::type(time_line);
        script::type(date_line);
        auto strike = [=] { fake_clock::now = {sec, nsec}; };
        if (function_key)
            script::extended(59, strike);
        else
            script::key(' ', strike);
    }

    // Runs the dialogue over the scripted keys and reports whether it was still waiting for a
    // key when they ran out; the screen is then as it was shown at that wait.
    static bool waits_at_the_end() {
        try {
            accuracy();
        } catch (const script::exhausted&) {
            return true;
        }
        return false;
    }

    tz_scope tz_{"UTC"};
    temp_cwd dir_{"kronlog-ui-accuracy"};
};

// Where a cell differs from a blank grey one, the dialogue wrote it, and in the attribute in
// force only.
std::string cells_in_another_attribute() {
    std::string faults;
    for (int y = 1; y <= screen_rows; ++y)
        for (int x = 1; x <= screen_cols; ++x) {
            const unsigned char a = script::attr_at(x, y);
            if (a != 0x07 && a != 0x1D)
                faults += "attribute " + std::to_string(a) + " at " + std::to_string(x) + "," +
                          std::to_string(y) + "\n";
        }
    return faults;
}

// Without a log there is nothing to compare the clock's state with.
const std::string no_checks = pad(1, "Checks unavailable: no log line of this mark.");

struct result_case {
    const char* what;
    const char* mark;
    const char* time_line;
    const char* date_line;
    std::time_t reading;
    long reading_nsec;
    const char* rows[6];  // rows 18 to 23
};

const result_case result_cases[] = {
    {"the worked example", example_mark, "12:00:00\r", "4/10/1990\r",
     utc(1990, 4, 10, 12, 0, 5), 500'000'000,
     {"         Your real time clock is off by 164062.250000 ticks per day",
      "                                        0.137500 seconds per day",
      "                                        5.500000 seconds per month",
      "                                        1.591435 ppm (fast) +- 0.040921",
      "Clock 5.50 s ahead of the reference, 40 d 0 h 0 min after the mark.",
      "To correct: adjtimex --tick 10000 --frequency -104296"}},
    {"a clock 5.50 s behind", example_mark, "12:00:00\r", "4/10/1990\r",
     utc(1990, 4, 10, 11, 59, 54), 500'000'000,
     {"         Your real time clock is off by -164062.250000 ticks per day",
      "                                        -0.137500 seconds per day",
      "                                        -5.500000 seconds per month",
      "                                        -1.591435 ppm (slow) +- 0.040921",
      "Clock 5.50 s behind the reference, 40 d 0 h 0 min after the mark.",
      "To correct: adjtimex --tick 10000 --frequency 104296"}},
    // Rows 18 to 20 leave the mark's hundredths out, rows 21 and 22 count them.
    {"the mark's hundredths", "12 0 0 99\r\n3 1 1990", "12:00:00\r", "4/10/1990\r",
     utc(1990, 4, 10, 12, 0, 5), 500'000'000,
     {"         Your real time clock is off by 164062.250000 ticks per day",
      "                                        0.137500 seconds per day",
      "                                        5.500000 seconds per month",
      "                                        1.591436 ppm (fast) +- 0.040921",
      "Clock 5.50 s ahead of the reference, 40 d 0 h 0 min after the mark.",
      "To correct: adjtimex --tick 10000 --frequency -104296"}},
    {"the clock behind across midnight", example_mark, "00:00:10\r", "4/11/1990\r",
     utc(1990, 4, 10, 23, 59, 50), 0,
     {"         Your real time clock is off by -596590.000000 ticks per day",
      "                                        -0.500000 seconds per day",
      "                                        -20.000000 seconds per month",
      "                                        -5.715576 ppm (slow) +- 0.040416",
      "Clock 20.00 s behind the reference, 40 d 12 h 0 min after the mark.",
      "To correct: adjtimex --tick 10000 --frequency 374578"}},
    // Rows 18 to 20 divide by 59 whole days and one month, row 21 by the 59 days 23 hours.
    {"59 days and 23 hours", example_mark, "11:00:00\r", "4/30/1990\r",
     utc(1990, 4, 30, 11, 0, 5), 900'000'000,
     {"         Your real time clock is off by 119318.000000 ticks per day",
      "                                        0.100000 seconds per day",
      "                                        5.900000 seconds per month",
      "                                        1.138908 ppm (fast) +- 0.027300",
      "Clock 5.90 s ahead of the reference, 59 d 23 h 0 min after the mark.",
      "To correct: adjtimex --tick 10000 --frequency -74639"}},
};

TEST_F(UiAccuracy, ShowsTheDriftOfTheClockAtTheStrikeKey) {
    for (const result_case& c : result_cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(before_strike);
        write_mark(c.mark);
        type_reference(c.time_line, c.date_line, c.reading, c.reading_nsec);

        ASSERT_TRUE(waits_at_the_end()) << "the results stay until a key is pressed";
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(script::row_text(18 + i), pad(1, c.rows[i])) << "row " << 18 + i;
        EXPECT_EQ(script::row_text(24), no_checks);
        EXPECT_EQ(script::row_text(25), blank);
        EXPECT_EQ(cells_in_another_attribute(), "");
    }
}

// Summer time between mark and measurement: the clock's offset is taken between the reference
// and the reading, both in the same local time, and rows 18 to 20 keep their wall-clock days;
// but the rate, the span and the correction count the time that really passed. Each case is the
// worked example's 5.50 s ahead, with the mark and the reference on either side of a change.
struct zone_case {
    const char* what;
    const char* zone;
    const char* mark;
    const char* time_line;
    const char* date_line;
    std::time_t reading;  // the reference's instant plus the clock's lead
    long reading_nsec;
    const char* rows[3];  // rows 21 to 23
};

TEST_F(UiAccuracy, TheRateAndTheSpanCountRealSecondsAcrossAChangeOfOffset) {
    const zone_case cases[] = {
        // 12:00 CET (11:00 UTC) to 12:00 CEST (10:00 UTC): an hour short of 40 days.
        {"Berlin, into summer time", "Europe/Berlin", example_mark, "12:00:00\r", "4/10/1990\r",
         utc(1990, 4, 10, 10, 0, 5), 500'000'000,
         {"                                        1.593095 ppm (fast) +- 0.040964",
          "Clock 5.50 s ahead of the reference, 39 d 23 h 0 min after the mark.",
          "To correct: adjtimex --tick 10000 --frequency -104405"}},
        // The issue's night: 00:00 CET on 25 March 1990 to 06:00:00 CEST is 5 hours.
        {"Berlin, the night summer time begins", "Europe/Berlin", "0 0 0 0\r\n3 25 1990",
         "6:00:00\r", "3/25/1990\r", utc(1990, 3, 25, 4, 0, 1), 0,
         {"                                        55.555556 ppm (fast) +- 7.856743",
          "Clock 1.00 s ahead of the reference, 0 d 5 h 0 min after the mark.",
          "To correct: adjtimex --tick 9999 --frequency 2912913"}},
        // 12:00 CEST (10:00 UTC) on 1 September to 12:00 CET (11:00 UTC) on 11 October, summer
        // time having ended on 30 September: an hour more than 40 days.
        {"Berlin, out of summer time", "Europe/Berlin", "12 0 0 0\r\n9 1 1990", "12:00:00\r",
         "10/11/1990\r", utc(1990, 10, 11, 11, 0, 5), 500'000'000,
         {"                                        1.589779 ppm (fast) +- 0.040878",
          "Clock 5.50 s ahead of the reference, 40 d 1 h 0 min after the mark.",
          "To correct: adjtimex --tick 10000 --frequency -104188"}},
        // Summer time ended at 3:00 CEST on 30 September 1990, and 2:00 to 3:00 came twice: a
        // strike at 2:30 is the one nearest the clock, here the second (CET, 1:30 UTC), 28 d
        // 15 h 30 min after 12:00 CEST (10:00 UTC) on 1 September.
        {"Berlin, the repeated hour, its second time", "Europe/Berlin", "12 0 0 0\r\n9 1 1990",
         "2:30:00\r", "9/30/1990\r", utc(1990, 9, 30, 1, 30, 5), 500'000'000,
         {"                                        2.222222 ppm (fast) +- 0.057140",
          "Clock 5.50 s ahead of the reference, 28 d 15 h 30 min after the mark.",
          "To correct: adjtimex --tick 10000 --frequency -145635"}},
        {"Berlin, the repeated hour, its first time", "Europe/Berlin", "12 0 0 0\r\n9 1 1990",
         "2:30:00\r", "9/30/1990\r", utc(1990, 9, 30, 0, 30, 5), 500'000'000,
         {"                                        2.225459 ppm (fast) +- 0.057224",
          "Clock 5.50 s ahead of the reference, 28 d 14 h 30 min after the mark.",
          "To correct: adjtimex --tick 10000 --frequency -145847"}},
        // New York: 12:00 EST (17:00 UTC) on 1 March 1990 to 12:00 EDT (16:00 UTC) on 10 April,
        // summer time having begun on 1 April.
        {"New York, into summer time", "America/New_York", example_mark, "12:00:00\r",
         "4/10/1990\r", utc(1990, 4, 10, 16, 0, 5), 500'000'000,
         {"                                        1.593095 ppm (fast) +- 0.040964",
          "Clock 5.50 s ahead of the reference, 39 d 23 h 0 min after the mark.",
          "To correct: adjtimex --tick 10000 --frequency -104405"}},
        // 12:00 EDT (16:00 UTC) on 1 October to 12:00 EST (17:00 UTC) on 10 November, summer
        // time having ended on 28 October.
        {"New York, out of summer time", "America/New_York", "12 0 0 0\r\n10 1 1990",
         "12:00:00\r", "11/10/1990\r", utc(1990, 11, 10, 17, 0, 5), 500'000'000,
         {"                                        1.589779 ppm (fast) +- 0.040878",
          "Clock 5.50 s ahead of the reference, 40 d 1 h 0 min after the mark.",
          "To correct: adjtimex --tick 10000 --frequency -104188"}},
    };
    for (const zone_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zone_file = std::string("/usr/share/zoneinfo/") + c.zone;
        if (!std::filesystem::exists(zone_file))
            GTEST_SKIP() << "no time zone data for " << c.zone;
        tz_.set(c.zone);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(before_strike);
        write_mark(c.mark);
        type_reference(c.time_line, c.date_line, c.reading, c.reading_nsec);
        ASSERT_TRUE(waits_at_the_end());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(script::row_text(21 + i), pad(1, c.rows[i])) << "row " << 21 + i;
        EXPECT_EQ(script::row_text(25), blank);
    }
}

// With the mark's line in the log, its utc= is the mark's instant, whatever its local fields
// would read as in the zone now in force.
TEST_F(UiAccuracy, TheMarksInstantIsTakenFromItsLogLine) {
    write_mark(example_mark);
    // Logged as 11:00 UTC, an hour before what 12:00 reads as in UTC.
    write_file("kronlog.log", "mark mark=12,0,0,0,3,1,1990 utc=636289200.000000000 boot=- "
                              "rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40\r\n");
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000);
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::row_text(22),
              pad(1, "Clock 5.50 s ahead of the reference, 40 d 1 h 0 min after the mark."));
    // Rows 18 to 20 keep the wall-clock days of the mark file.
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
}

// A correction logged ten days after the mark, the clock 1 s ahead then: the strike is fitted
// from the correction, and a clock still 1 s ahead a month on has nothing left of its drift,
// while row 22 and the logged elapsed count from the mark.
TEST_F(UiAccuracy, MeasuresFromTheCorrectionThatBeganTheStretch) {
    write_mark(example_mark);
    const std::string state = " boot=5e2a6c1e-0000-4000-8000-00000000f00d rt-boot=0 boot-mono=0 "
                              "tick=10000 freq=";
    write_file("kronlog.log",
               "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state +
                   "0 hz=100 status=0x40\r\n"
                   "correction kind=apply mark=12,0,0,0,3,1,1990 utc=" +
                   std::to_string(utc(1990, 3, 11, 12, 0, 1)) + ".000000000 clock=12,0,1,0,3,11,1990 was=10000,0 ppm=1.157407 "
                   "bound=0.010000 offset=1.000000 offset-bound=0.050000000" +
                   state + "-75852 hz=100 status=0x40\r\n");
    fake_clock::freq = -75852;
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 1), 0);
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_TRUE(script::row_text(21).starts_with(pad(41, "0.000000 ppm +- ").substr(0, 56)))
        << script::row_text(21);
    EXPECT_EQ(script::row_text(22),
              pad(1, "Clock 1.00 s ahead of the reference, 40 d 0 h 0 min after the mark."));
    EXPECT_EQ(script::row_text(23),
              pad(1, "No correction yet: the rate is within its error; measure again later."));
    EXPECT_EQ(script::row_text(24), pad(1, "The clock ran undisturbed since the mark."));
    const std::string log = file_text("kronlog.log").value_or("");
    const std::size_t at = log.find(" elapsed=");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at, 19), " elapsed=3456000.00") << log;
}

TEST_F(UiAccuracy, AsksAtRows13To16AndReturnsAfterOneMoreKey) {
    write_mark(example_mark);
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000);
    script::key('k');
    accuracy();

    EXPECT_EQ(script::left(), 0);
    EXPECT_EQ(script::row_text(13), pad(20, "Current time: 12:00:00"));
    EXPECT_EQ(script::row_text(14), pad(20, "Current date: 4/10/1990"));
    EXPECT_EQ(script::row_text(15), blank);
    EXPECT_EQ(script::row_text(16), pad(20, "Press any key when the time you entered strikes..."));
    EXPECT_EQ(script::row_text(17), blank);
    for (const int y : {13, 14, 16})
        EXPECT_EQ(script::attr_at(20, y), 0x1D) << "row " << y;
    EXPECT_EQ(cells_in_another_attribute(), "");
}

TEST_F(UiAccuracy, AFunctionKeyAsTheStrikeKeyDoesNotDismissTheResults) {
    write_mark(example_mark);
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000, true);
    ASSERT_TRUE(waits_at_the_end()) << "the scan code of the strike key was taken as the last key";
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));

    // And one more key of either kind ends it.
    script::clear();
    screen_reset(console_screen());
    write_mark(example_mark);
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000, true);
    script::extended(72);
    accuracy();
    EXPECT_EQ(script::left(), 0);
}

TEST_F(UiAccuracy, AnyKeyStrikesOnceAndLeavesTheResultsUp) {
    // Escape, a key with no PC code (an escape sequence the terminal does not name, Alt+x) and a
    // function key are each one key: one reading, and the results stay for the next key.
    struct strike_case {
        const char* what;
        int codes[2];
        int count;
    };
    const strike_case cases[] = {
        {"escape", {27, 0}, 1},
        {"a key without a PC code", {0, unknown_scan}, 2},
        {"a function key", {0, 59}, 2},
    };
    for (const strike_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        write_mark(example_mark);
        script::type("12:00:00\r4/10/1990\r");
        const auto strike = [] { fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000}; };
        if (c.count == 1)
            script::key(c.codes[0], strike);
        else
            script::extended(c.codes[1], strike);
        ASSERT_TRUE(waits_at_the_end());
        EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
    }
}

TEST_F(UiAccuracy, TheReadingIsTheKeysArrivalWhateverRunsAfterIt) {
    // A clock that moves on 10 ms at every reading: drawing the clock, the results or anything
    // else that reads it after the key has arrived must not make the reading later.
    write_mark(example_mark);
    script::type("12:00:00\r4/10/1990\r");
    script::key(' ', [] {
        fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000};
        fake_clock::step_ns = 10'000'000;
    });
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
    EXPECT_EQ(script::row_text(20), pad(41, "5.500000 seconds per month"));
}

TEST_F(UiAccuracy, KeysTypedBeforeThePromptDoNotStrike) {
    // An extra Enter after the date, or the LF of a terminal that sends CR LF, is waiting when
    // the prompt appears: the strike is the key pressed after it.
    write_mark(example_mark);
    script::type("12:00:00\r4/10/1990\r");
    script::typed_ahead("\n\r");
    script::key(' ', [] { fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000}; });
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::discards(), 1);
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
}

TEST_F(UiAccuracy, AKeyPressedWhileStoppedIsNoStrike) {
    // The key was waiting when kronlog went on after a stop: read 4 s late, it would measure the
    // clock 4 s fast. Row 18 says why the prompt asks again, and the next key strikes.
    write_mark(example_mark);
    script::type("12:00:00\r4/10/1990\r");
    script::key(' ', [] {
        fake_clock::now = {utc(1990, 4, 10, 12, 0, 9), 500'000'000};
        script::stopped_with_keys();
    });
    script::key(' ', [] {
        EXPECT_EQ(script::row_text(18), pad(10, "kronlog was stopped at the strike; strike again."));
        EXPECT_EQ(script::row_text(16),
                  pad(20, "Press any key when the time you entered strikes..."));
        EXPECT_FALSE(std::filesystem::exists(log_file_name)) << "the first key was logged";
        fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000};
    });
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::row_text(18),
              pad(10, "Your real time clock is off by 164062.250000 ticks per day"));
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
}

TEST_F(UiAccuracy, APasteIsNoStrikeAndDoesNotDismissTheResults) {
    write_mark(example_mark);
    script::type("12:00:00\r4/10/1990\r");
    // Pasted at the prompt, the reference's own line again: the strike is the key after it.
    script::bytes("\x1b[200~12:00:05\r\x1b[201~");
    script::key(' ', [] { fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000}; });
    script::bytes("\x1b[200~k\x1b[A\x1b[201~");
    ASSERT_TRUE(waits_at_the_end()) << "a paste dismissed the results";
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
}

TEST_F(UiAccuracy, TheClockRunsAtTheStrikePromptAndTheCursorStays) {
    write_mark(example_mark);
    fake_clock::reset(utc(1990, 4, 10, 11, 59, 57), 0);
    script::type("12:00:00\r4/10/1990\r");
    std::string shown[2];
    script::no_key([&] {
        shown[0] = script::row_text(1).substr(49, 19);
        fake_clock::now = {utc(1990, 4, 10, 11, 59, 58), 0};
    });
    script::no_key([&] {
        shown[1] = script::row_text(1).substr(49, 19);
        fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000};
    });
    script::key(' ');
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(shown[0], "4-10-1990  11:59:57");
    EXPECT_EQ(shown[1], "4-10-1990  11:59:58");
    EXPECT_EQ(script::row_text(19), pad(41, "0.137500 seconds per day"));
    EXPECT_EQ(cells_in_another_attribute(), "");
}

TEST_F(UiAccuracy, AClockThatAgreesIsNeitherFastNorSlow) {
    write_mark(example_mark);
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 0), 0);
    ASSERT_TRUE(waits_at_the_end());
    // Zero divided by -100.0 is a negative zero: no figure may show it as "-0.000000".
    EXPECT_EQ(script::row_text(18),
              pad(10, "Your real time clock is off by 0.000000 ticks per day"));
    EXPECT_EQ(script::row_text(19), pad(41, "0.000000 seconds per day"));
    EXPECT_EQ(script::row_text(20), pad(41, "0.000000 seconds per month"));
    EXPECT_EQ(script::row_text(21), pad(41, "0.000000 ppm +- 0.040921"));
    EXPECT_EQ(script::row_text(22),
              pad(1, "Clock agrees with the reference, 40 d 0 h 0 min after the mark."));
    // A rate of nothing is within any error.
    EXPECT_EQ(script::row_text(23),
              pad(1, "No correction yet: the rate is within its error; measure again later."));
}

TEST_F(UiAccuracy, UnderADayShowsNoFiguresAndUnderAMonthNoMonthlyOne) {
    write_mark(example_mark);
    type_reference("18:00:00\r", "3/2/1990\r", utc(1990, 3, 2, 18, 0, 1), 0);
    ASSERT_TRUE(waits_at_the_end());
    {
        SCOPED_TRACE("a day and six hours: a day but no month");
        EXPECT_EQ(script::row_text(18),
                  pad(10, "Your real time clock is off by 1193180.000000 ticks per day"));
        EXPECT_EQ(script::row_text(19), pad(41, "1.000000 seconds per day"));
        const std::string row20 = script::row_text(20);
        EXPECT_NE(row20.substr(40), pad(1, "").substr(40)) << "row 20 says why it has no figure";
        EXPECT_EQ(row20.substr(0, 40), std::string(40, ' '));
        EXPECT_FALSE(has_figure(row20)) << row20;
        // Over the whole 30 hours, not the one whole day.
        EXPECT_EQ(script::row_text(21), pad(41, "9.259259 ppm (fast) +- 1.309458"));
    }

    script::clear();
    screen_reset(console_screen());
    textattr(0x1D);
    type_reference("11:59:59\r", "3/2/1990\r", utc(1990, 3, 2, 12, 0, 1), 0);
    ASSERT_TRUE(waits_at_the_end());
    {
        SCOPED_TRACE("a second short of a day");
        const std::string row18 = script::row_text(18);
        EXPECT_EQ(row18.substr(0, 9), std::string(9, ' '));
        EXPECT_NE(row18[9], ' ') << "row 18 says a day has not yet passed";
        for (int y = 18; y <= 20; ++y)
            EXPECT_FALSE(has_figure(script::row_text(y))) << "row " << y << ": no figure";
        EXPECT_EQ(script::row_text(20), blank) << "no monthly line without a daily one";
        // The exact rate needs no whole day, and its bound says how little it is worth yet.
        EXPECT_EQ(script::row_text(21), pad(41, "23.148416 ppm (fast) +- 1.636841"));
        EXPECT_EQ(script::row_text(22),
                  pad(1, "Clock 2.00 s ahead of the reference, 1 d 0 h 0 min after the "
                         "mark."));
        EXPECT_EQ(script::row_text(23),
                  pad(1, "To correct: adjtimex --tick 10000 --frequency -1517019"));
        EXPECT_EQ(cells_in_another_attribute(), "");
    }
}

TEST_F(UiAccuracy, AReferenceBeforeTheMarkHasNoRateAndNoCorrection) {
    write_mark(example_mark);
    type_reference("12:00:00\r", "2/27/1990\r", utc(1990, 2, 27, 12, 0, 1), 0);
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::row_text(19), pad(41, "-0.500000 seconds per day"))
        << "rows 18 to 20 follow arithmetically";
    EXPECT_EQ(script::row_text(21), pad(41, "no ppm: reference not after the mark"));
    EXPECT_EQ(script::row_text(22),
              pad(1, "Clock 1.00 s ahead of the reference, 2 d 0 h 0 min before the "
                     "mark."));
    EXPECT_EQ(script::row_text(23), blank);
    EXPECT_EQ(script::row_text(24), no_checks);
}

// Rows 18 to 22 of the worked example: what every check below leaves as it is.
const char* const worked_rows[] = {
    "         Your real time clock is off by 164062.250000 ticks per day",
    "                                        0.137500 seconds per day",
    "                                        5.500000 seconds per month",
    "                                        1.591435 ppm (fast) +- 0.040921",
    "Clock 5.50 s ahead of the reference, 40 d 0 h 0 min after the mark.",
};

constexpr long long ns_per_s = 1'000'000'000;

struct checks_case {
    const char* what;
    const char* log;                  // "mark" for the line of the mark, logged at the mark
    void (*since)();                  // what happens to the fake clock after the mark
    const char* row24;
    const char* row23 = nullptr;  // when the correction is withheld
    const char* row21 = nullptr;  // when it is not the worked example's
    const char* row25 = nullptr;  // when it is not blank
};

constexpr const char* changed_correction =
    "No correction: the kernel's correction changed since the mark; mark again.";
constexpr const char* restarted_correction =
    "No correction: the machine restarted since the mark; mark again.";
constexpr const char* slept_correction =
    "No correction: the machine slept since the mark; mark again.";
// The worked example's strike with the step of +3.20 s taken off: 2.30 s in 40 days.
constexpr const char* step_off_rate =
    "                                        0.665509 ppm (fast) +- 0.040921";
// A clock set back by days that still reads 5.50 s ahead was not set back: the reference is
// doubted and the strike left out.
constexpr const char* left_out_rate = "                                        no ppm: this reference is left out";
constexpr const char* left_out_strike =
    "Left out as mistyped; to fit it: kronlog --include 639748805.500000000";
// A stretch that ended, or a clock a time service steers, gives no rate: row 21 says why.
constexpr const char* restarted_rate =
    "                                        no ppm: restarted since the mark";
constexpr const char* slept_rate = "                                        no ppm: slept since the mark";
constexpr const char* changed_rate =
    "                                        no ppm: new tick/freq since the mark";
constexpr const char* steered_rate =
    "                                        no ppm: a time service steers it";
constexpr const char* steered_correction =
    "No correction: a time service steers the clock; stop it to measure the drift.";

void nothing() {}

TEST_F(UiAccuracy, Row24TellsWhatHappenedToTheClockSinceTheMark) {
    const checks_case cases[] = {
        {"nothing", "mark", nothing, "The clock ran undisturbed since the mark."},
        {"a restart", "mark", [] { fake_clock::boot_id = "0f1e2d3c-another-boot"; },
         "Since the mark: restarted.", restarted_correction, restarted_rate},
        {"a step forward", "mark", [] { fake_clock::rt_boot += 3'200'000'000; },
         "Since the mark: set +3.20 s.", nullptr, step_off_rate},
        {"a step back by days", "mark", [] { fake_clock::rt_boot -= 2 * 86400 * ns_per_s; },
         "Since the mark: set -2.0 d.", "No correction: the reference looks mistyped.",
         left_out_rate, left_out_strike},
        {"a sleep", "mark", [] { fake_clock::boot_mono += 9000 * ns_per_s; },
         "Since the mark: slept 2.5 h.", slept_correction, slept_rate},
        {"a short sleep", "mark", [] { fake_clock::boot_mono += 750 * ns_per_s; },
         "Since the mark: slept 12.5 min.", slept_correction, slept_rate},
        {"a new frequency", "mark", [] { fake_clock::freq = 65536; },
         "Since the mark: new tick/freq.", changed_correction, changed_rate},
        {"a time service", "mark", [] { fake_clock::synchronised = true; },
         "Clock steered by a time service since the mark.", steered_correction, steered_rate},
        {"all of them",
         "mark",
         [] {
             fake_clock::rt_boot -= 500'000'000;
             fake_clock::boot_mono += 90 * ns_per_s;
             fake_clock::tick = 9999;
             fake_clock::synchronised = true;
         },
         "Clock steered by a time service since the mark; also set, slept, new tick/freq.",
         slept_correction, slept_rate},
        {"a restart hides what the old boot's clocks said",
         "mark",
         [] {
             fake_clock::boot_id = "another";
             fake_clock::rt_boot += 3600 * ns_per_s;
             fake_clock::boot_mono = 0;
             fake_clock::freq = 100;
             fake_clock::synchronised = true;
         },
         "Clock steered by a time service since the mark; also restarted, new tick/freq.",
         restarted_correction, restarted_rate},
        {"the longest it can be",
         "mark",
         [] {
             fake_clock::rt_boot -= 999 * 86400 * ns_per_s;
             fake_clock::boot_mono += 999 * 86400 * ns_per_s;
             fake_clock::tick = 9999;
             fake_clock::synchronised = true;
         },
         "Clock steered by a time service since the mark; also set, slept, new tick/freq.",
         slept_correction, slept_rate, left_out_strike},
        // Without a boot id at the mark a restart cannot be told, but the rest is checked.
        {"a mark line without a boot id",
         "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000 boot=- rt-boot=0 boot-mono=0 "
         "tick=10000 freq=0 hz=100 status=0x40\r\n",
         nothing, "No boot id at the mark, so no restart check; nothing else found since the mark."},
        {"a mark line without a boot id, and a step",
         "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000 boot=- rt-boot=0 boot-mono=0 "
         "tick=10000 freq=0 hz=100 status=0x40\r\n",
         [] { fake_clock::rt_boot += 3'200'000'000; },
         "No boot id at the mark, so no restart check; since the mark: set +3.20 s.", nullptr,
         step_off_rate},
        {"no log", nullptr, nothing, "Checks unavailable: no log line of this mark."},
        {"no log and a time service", nullptr, [] { fake_clock::synchronised = true; },
         "Checks unavailable: no log line of this mark. A time service steers it.",
         steered_correction, steered_rate},
        {"only another mark's line",
         "mark mark=12,0,0,1,3,1,1990 utc=636292800.010000000 boot=x rt-boot=0 boot-mono=0 "
         "tick=10000 freq=0 hz=100 status=0x40\r\n",
         nothing, "Checks unavailable: no log line of this mark."},
        {"a damaged line of this mark",
         "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000 boot=x rt-boot=0\r\n", nothing,
         "Checks unavailable: no log line of this mark."},
    };
    for (const checks_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        std::filesystem::remove_all("kronlog.log");
        fake_clock::reset(utc(1990, 3, 1, 12, 0, 0));
        write_mark(example_mark);
        if (c.log && std::strcmp(c.log, "mark") == 0)
            write_file("kronlog.log", format_mark_line({12, 0, 0, 0, 3, 1, 1990},
                                                       fake_clock::now, read_clock_state()) +
                                          "\r\n");
        else if (c.log)
            write_file("kronlog.log", c.log);
        c.since();
        type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000);
        ASSERT_TRUE(waits_at_the_end());

        EXPECT_EQ(script::row_text(24), pad(1, c.row24));
        // Rows 18 to 20 divide the offset with any setting of the clock taken off, as rows 21
        // to 23 do: the worked example's 5.50 s less the step, over its 40 days and 1 month.
        const std::map<std::string, double> stepped = {
            {"a step forward", 2.3},
            {"a step back by days", 5.5 + 2 * 86400},
            {"all of them", 6.0},
            {"the longest it can be", 5.5 + 999 * 86400.0},
            {"a mark line without a boot id, and a step", 2.3},
        };
        const auto step = stepped.find(c.what);
        for (int i = 0; i < 5; ++i) {
            std::string row = i == 3 && c.row21 ? c.row21 : worked_rows[i];
            if (step != stepped.end() && i < 3) {
                const double ahead = step->second;
                char text[96];
                if (i == 0)
                    std::snprintf(text, sizeof text,
                                  "         Your real time clock is off by %f ticks per day",
                                  ahead / 40 * 1193180.0);
                else
                    std::snprintf(text, sizeof text, "%40s%f seconds per %s", "",
                                  i == 1 ? ahead / 40 : ahead, i == 1 ? "day" : "month");
                row = text;
            }
            EXPECT_EQ(script::row_text(18 + i), pad(1, row)) << "row " << 18 + i;
        }
        if (c.row23) {
            EXPECT_EQ(script::row_text(23), pad(1, c.row23));
        } else {
            EXPECT_TRUE(script::row_text(23).starts_with("To correct: adjtimex --tick "));
        }
        EXPECT_EQ(script::row_text(25), c.row25 ? pad(1, c.row25) : blank);
        EXPECT_EQ(cells_in_another_attribute(), "");
    }
}

TEST_F(UiAccuracy, Row23NamesTheCorrectionOrWhyThereIsNone) {
    struct correction_case {
        const char* what;
        void (*host)();
        std::time_t reading;
        const char* row23;
    } const cases[] = {
        {"USER_HZ 250", [] { fake_clock::user_hz = 250; fake_clock::tick = 4000; },
         utc(1990, 4, 10, 12, 0, 5), "To correct: adjtimex --tick 4000 --frequency -104296"},
        {"a correction in force", [] { fake_clock::tick = 9999; fake_clock::freq = 485452; },
         utc(1990, 4, 10, 12, 0, 5), "To correct: adjtimex --tick 9999 --frequency 381166"},
        {"adjtimex failed", [] { fake_clock::adjtimex_fails = true; },
         utc(1990, 4, 10, 12, 0, 5),
         "To correct: the kernel's tick and frequency could not be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(before_strike);
        c.host();
        write_mark(example_mark);
        type_reference("12:00:00\r", "4/10/1990\r", c.reading, 500'000'000);
        ASSERT_TRUE(waits_at_the_end());
        EXPECT_EQ(script::row_text(23), pad(1, c.row23));
        EXPECT_TRUE(has_figure(script::row_text(19))) << "the figures are never withheld";
    }
}

TEST_F(UiAccuracy, WildFiguresStayOnTheirRows) {
    // A second after the mark, the clock 100 days ahead: 8.64e12 ppm.
    write_mark(example_mark);
    type_reference("12:00:01\r", "3/1/1990\r", utc(1990, 6, 9, 12, 0, 1), 0);
    ASSERT_TRUE(waits_at_the_end());
    // Over an hour from where the mark puts the clock, the strike gives no rate: it is left out.
    EXPECT_EQ(script::row_text(21), pad(41, "no ppm: this reference is left out"));
    EXPECT_EQ(script::row_text(22),
              pad(1, "Clock 8640000.00 s ahead of the reference, 0 d 0 h 0 min after the "
                     "mark."));
    EXPECT_EQ(script::row_text(23), pad(1, "No correction: the reference looks mistyped."));
    EXPECT_EQ(script::row_text(24), no_checks);
    EXPECT_EQ(script::row_text(25),
              pad(1, "Left out as mistyped; to fit it: kronlog --include 644932801.000000000"))
        << "nothing ran on into the last row";
}

// Copies the log aside as it is when the dialogue waits for its last key.
std::string log_at_the_end() {
    const auto text = file_text("kronlog.log");
    return text ? *text : "";
}

TEST_F(UiAccuracy, EachMeasurementAppendsItsLineWithTheReadingToTheNanosecond) {
    fake_clock::reset(utc(1990, 3, 1, 12, 0, 0));
    const std::string mark_line =
        format_mark_line({12, 0, 0, 0, 3, 1, 1990}, fake_clock::now, read_clock_state());
    write_file("kronlog.log", mark_line + "\r\n");
    write_mark(example_mark);
    type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'123);
    ASSERT_TRUE(waits_at_the_end());

    const std::string log = log_at_the_end();
    ASSERT_TRUE(log.starts_with(mark_line + "\r\n")) << log;
    const std::string line = log.substr(mark_line.size() + 2);
    EXPECT_TRUE(line.starts_with("measure mark=12,0,0,0,3,1,1990 source=key reference=12,0,0,0,4,10,1990 "
                                 "reading=639748805.500000123 clock=12,0,5,50,4,10,1990 "
                                 "ahead=5.500000123 elapsed=3456000.000000000 ppm=1.591435 bound=0.040921 "
                                 "act=164062.250000 acd=0.137500 acm=5.500000 "
                                 "correction=10000,-104296 checks=none step=0 slept=0 sync=no "
                                 "boot=5e2a6c1e-"))
        << line;
    EXPECT_TRUE(line.ends_with(" status=0x40\r\n")) << line;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A log that does not take the measurement withholds none of its figures, and row 25 says it
// was not logged and why; row 24 tells a log that could not be read apart from one that holds
// no line of this mark. Whatever the log held before is left byte for byte.
TEST_F(UiAccuracy, AMeasurementTheLogDoesNotTakeIsToldWithItsFigures) {
    const std::string mark_line =
        format_mark_line({12, 0, 0, 0, 3, 1, 1990}, {utc(1990, 3, 1, 12, 0, 0), 0}, read_clock_state());
    const struct {
        const char* what;
        std::function<void()> set_up;
        const char* row24;
        const char* row25;
    } cases[] = {
        {"a directory in its place", [] { ASSERT_EQ(mkdir("kronlog.log", 0755), 0); },
         "Checks unavailable: kronlog.log is not a regular file: not read.",
         "Not logged: kronlog.log: Is a directory."},
        {"a link in its place", [] { ASSERT_EQ(symlink("elsewhere.log", "kronlog.log"), 0); },
         "Checks unavailable: kronlog.log is a symbolic link: not read.",
         "Not logged: kronlog.log is a symbolic link."},
        {"a full disk",
         [&] {
             write_file("kronlog.log", mark_line + "\r\n");
             faults().short_write = 10;
             faults().write_error = ENOSPC;
         },
         "The clock ran undisturbed since the mark.",
         "Not logged: kronlog.log: No space left on device."},
        {"a disk that fails to flush it",
         [&] {
             write_file("kronlog.log", mark_line + "\r\n");
             faults().fsync_error = EIO;
             faults().fsync_error_in = "kronlog.log";
         },
         "The clock ran undisturbed since the mark.",
         "Not logged: kronlog.log: Input/output error."},
        {"a bad block in its middle",
         [&] {
             write_file("kronlog.log", mark_line + "\r\n");
             faults().read_error_in = "kronlog.log";
             faults().read_error_at = static_cast<long>(mark_line.size() / 2);
         },
         "Checks unavailable: cannot read kronlog.log: Input/output error.",
         "Not logged: kronlog.log: Input/output error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_faults_scope scope;
        script::clear();
        screen_reset(console_screen());
        std::filesystem::remove_all("kronlog.log");
        fake_clock::reset(before_strike);
        c.set_up();
        const auto before = file_text("kronlog.log");
        write_mark(example_mark);
        type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000);
        ASSERT_TRUE(waits_at_the_end());
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(script::row_text(18 + i), pad(1, worked_rows[i])) << "row " << 18 + i;
        EXPECT_EQ(script::row_text(23),
                  pad(1, "To correct: adjtimex --tick 10000 --frequency -104296"));
        EXPECT_EQ(script::row_text(24), pad(1, c.row24));
        EXPECT_EQ(script::row_text(25), pad(10, c.row25));
        EXPECT_EQ(file_text("kronlog.log"), before);
    }
}

// A reference that is a moment, but far from the clock's reading or before the mark, still gets
// its figures, and one line at the bottom row says what looks wrong; the screen does not scroll.
TEST_F(UiAccuracy, AReferenceThatLooksMistypedGetsItsFiguresAndAWarningAtTheBottom) {
    const struct {
        const char* what;
        const char* mark;
        const char* time_line;
        const char* date_line;
        std::time_t reading;
        long reading_nsec;
        const char* row19;
        const char* row25;  // nullptr: blank
    } cases[] = {
        {"the worked example", example_mark, "12:00:00\r", "4/10/1990\r",
         utc(1990, 4, 10, 12, 0, 5), 500'000'000, "0.137500 seconds per day", nullptr},
        {"a year too late", "12 0 0 0\r\n11 1 2026", "12:00:00\r", "12/22/2027\r",
         utc(2026, 12, 22, 12, 0, 4), 0, "-75807.682692 seconds per day",
         "Left out as mistyped; to fit it: kronlog --include 1797940804.000000000"},
        // Two days after the mark, two hours are far beyond what a running clock can drift.
        {"another time zone", "12 0 0 0\r\n4 8 1990", "14:00:00\r", "4/10/1990\r",
         utc(1990, 4, 10, 12, 0, 0), 0, "-3600.000000 seconds per day",
         "Left out: 2 h off (zone?); to fit it: kronlog --include 639748800.000000000"},
        {"before the mark", "12 0 0 0\r\n4 10 1990", "12:00:00\r", "3/1/1990\r",
         utc(1990, 3, 1, 12, 0, 0), 0, "0.000000 seconds per day",
         "The reference is before the mark: check what you typed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(before_strike);
        write_mark(c.mark);
        type_reference(c.time_line, c.date_line, c.reading, c.reading_nsec);
        ASSERT_TRUE(waits_at_the_end());

        EXPECT_EQ(script::row_text(13).substr(19, 14), "Current time: ") << "no scroll";
        EXPECT_EQ(script::row_text(19), pad(41, c.row19));
        // A doubted reference is logged so, and so kept out of every fit.
        EXPECT_EQ(log_at_the_end().find(" doubted=yes ") != std::string::npos, c.row25 != nullptr)
            << log_at_the_end();
        std::filesystem::remove("kronlog.log");
        // The left-out line takes the row from its first column; a warning starts at column 10.
        const bool left_out = c.row25 && std::strncmp(c.row25, "Left out", 8) == 0;
        EXPECT_EQ(script::row_text(25), c.row25 ? pad(left_out ? 1 : 10, c.row25) : blank);
        EXPECT_EQ(cells_in_another_attribute(), "");
    }
}

struct no_mark_case {
    const char* what;
    const char* mark;            // nullptr: no file; "/": a directory in its place; "@": a link
    const char* says = nullptr;  // row 18 from column 10, where it matters here
};

TEST_F(UiAccuracy, WithoutAUsableMarkSaysSoAndAsksNothing) {
    const std::string here = std::filesystem::current_path().string();
    const no_mark_case cases[] = {
        {"no mark file", nullptr},
        {"a directory in its place", "/"},
        {"an empty file", ""},
        {"words", "twelve o'clock\r\n"},
        {"six numbers", "12 0 0 0\r\n3 1"},
        {"month 13", "12 0 0 0\r\n13 1 1990"},
        {"hour 24", "24 0 0 0\r\n3 1 1990"},
        {"a negative number", "12 0 0 0\r\n3 -1 1990"},
        {"a symbolic link to a mark", "@", "kronlog.dat is a symbolic link: not read."},
    };
    for (const no_mark_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        std::filesystem::remove_all("kronlog.dat");
        if (c.mark && std::strcmp(c.mark, "/") == 0) {
            ASSERT_EQ(mkdir("kronlog.dat", 0755), 0);
        } else if (c.mark && std::strcmp(c.mark, "@") == 0) {
            write_file("elsewhere", "12 0 0 0\r\n3 1 1990");
            ASSERT_EQ(symlink("elsewhere", "kronlog.dat"), 0);
        } else if (c.mark) {
            write_mark(c.mark);
        }

        // What a user typing the reference ahead would type: digits and a colon pass over the
        // notice, and Enter alone dismisses it.
        script::type("13:00:05");
        std::string row18, row19;
        script::key('\r', [&] {
            row18 = script::row_text(18);
            row19 = script::row_text(19);
        });
        accuracy();

        EXPECT_EQ(script::left(), 0) << "the notice waits for Enter, passing over the rest";
        EXPECT_EQ(row18.substr(0, 9), std::string(9, ' '));
        EXPECT_NE(row18[9], ' ') << "row 18 says why: [" << row18 << "]";
        if (c.says) {
            EXPECT_EQ(row18.substr(9, std::strlen(c.says)), c.says) << row18;
        }
        EXPECT_TRUE(row19.find("Press Enter.") != std::string::npos ||
                    row18.find("Press Enter.") != std::string::npos)
            << row18 << "\n" << row19;
        for (const int y : {13, 14, 16})
            EXPECT_EQ(script::row_text(y), blank) << "row " << y << ": no reference is asked";
        EXPECT_EQ(cells_in_another_attribute(), "");
    }
}

struct bad_reference_case {
    const char* what;
    const char* time_line;
    const char* date_line;  // nullptr: the time is refused before the date is asked
    const char* row18;
};

constexpr const char* bad_time =
    "Reference time not understood: hour 0-23, minute and second 0-59, whole seconds.";
constexpr const char* bad_date = "Reference date not understood: month/day/year, year 1980-2099.";

// Every refusal of a reference line says what the entry expects; a time is refused as soon as
// it is entered. Nothing is measured, and Enter dismisses the notice.
TEST_F(UiAccuracy, AReferenceNotUnderstoodComputesNothing) {
    const bad_reference_case cases[] = {
        {"an empty time", "\r", nullptr, bad_time},
        {"two numbers of time", "12:00\r", nullptr, bad_time},
        {"an hour beyond 32 bits", "9999999999 0 0\r", nullptr, bad_time},
        {"hour 25, minute and second 61", "25:61:61\r", nullptr, bad_time},
        {"hour 24", "24:00:00\r", nullptr, bad_time},
        {"minute 60", "12:60:00\r", nullptr, bad_time},
        {"second 60", "12:00:60\r", nullptr, bad_time},
        {"a fraction of a second", "12:00:05.5\r", nullptr, bad_time},
        {"a fourth number", "12 0 5 7\r", nullptr, bad_time},
        {"two numbers of date", "12:00:00\r", "4/10\r", bad_date},
        {"a two-digit year", "12:00:00\r", "4/10/90\r", bad_date},
        {"year 1979", "12:00:00\r", "12/31/1979\r", bad_date},
        {"year 2100", "12:00:00\r", "1/1/2100\r", bad_date},
        {"year 0", "12:00:00\r", "4/10/0\r", bad_date},
        {"a fourth number of date", "12:00:00\r", "4/10/1990/5\r", bad_date},
        {"month 13", "12:00:00\r", "13/10/1990\r", bad_date},
        {"month 0", "12:00:00\r", "0/10/1990\r", bad_date},
        {"day 0", "12:00:00\r", "4/0/1990\r", bad_date},
        {"day 32", "12:00:00\r", "4/32/1990\r",
         "Reference date not understood: 4/32/1990 is no day of the calendar."},
        {"30 February", "12:00:00\r", "2/30/1990\r",
         "Reference date not understood: 2/30/1990 is no day of the calendar."},
        {"31 April", "12:00:00\r", "4/31/1990\r",
         "Reference date not understood: 4/31/1990 is no day of the calendar."},
        {"29 February of a common year", "12:00:00\r", "2/29/1991\r",
         "Reference date not understood: 2/29/1991 is no day of the calendar."},
    };
    for (const bad_reference_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        write_mark(example_mark);
        script::type(c.time_line);
        if (c.date_line)
            script::type(c.date_line);
        std::string row18, row19;
        script::key('\r', [&] {
            row18 = script::row_text(18);
            row19 = script::row_text(19);
        });
        accuracy();

        EXPECT_EQ(script::left(), 0) << "Enter ends it: no strike key is asked for";
        EXPECT_EQ(script::row_text(16), blank);
        if (!c.date_line) {
            EXPECT_EQ(script::row_text(14), blank) << "no date is asked after a refused time";
        }
        const std::string text = c.row18;
        const std::string with = text + " Press Enter.";
        if (with.size() <= 71) {
            EXPECT_EQ(row18, pad(10, with));
            EXPECT_EQ(row19, blank);
        } else {
            EXPECT_EQ(row18, text.size() <= 71 ? pad(10, text) : pad(81 - text.size(), text));
            EXPECT_EQ(row19, pad(10, "Press Enter."));
        }
        for (int y = 20; y <= 22; ++y)
            EXPECT_EQ(script::row_text(y), blank) << "row " << y;
        EXPECT_FALSE(file_text("kronlog.log")) << "nothing is measured";
        EXPECT_EQ(cells_in_another_attribute(), "");
    }
}

// Escape gives up the line it is typed in: nothing is measured, and no notice is left to
// dismiss. At the strike prompt, Escape is a key like any other and strikes.
TEST_F(UiAccuracy, EscapeInEitherLineMeasuresNothing) {
    for (const char* typed : {"12:0\x1b", "12:00:00\r4/1\x1b"}) {
        SCOPED_TRACE(typed);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        write_mark(example_mark);
        script::type(typed);
        accuracy();
        EXPECT_EQ(script::left(), 0);
        EXPECT_EQ(script::row_text(16), blank) << "no strike is asked for";
        EXPECT_EQ(script::row_text(18), blank);
        EXPECT_FALSE(file_text("kronlog.log")) << "nothing is measured";
    }
    write_mark(example_mark);
    script::type("12:00:00\r4/10/1990\r");
    script::key(0x1B, [] { fake_clock::now = {utc(1990, 4, 10, 12, 0, 5), 500'000'000}; });
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::row_text(21), pad(1, result_cases[0].rows[3]));
}

// What --history prints for the mark in the mark file, as a string.
std::string history_now() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    std::FILE* err = std::tmpfile();
    print_history({false, false, false}, out, err);
    std::fclose(out);
    std::fclose(err);
    std::string r(text, size);
    std::free(text);
    return r;
}

// The line of text starting, after spaces, with lead; "" without one.
std::string line_starting(const std::string& text, const std::string& lead) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.starts_with(lead))
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// The rate of a row 21 or a "Rate:" line, up to its count: "1.591435 ppm (fast) +- 0.040921".
std::string rate_of(std::string line) {
    if (line.starts_with("Rate: "))
        line.erase(0, 6);
    if (const std::size_t at = line.find(" (scattered)"); at != std::string::npos)
        line.erase(at, 12);
    return line.substr(0, line.find(','));
}

// The state of the fake clock as a log line gives it, from " boot=" on.
std::string fake_state() {
    const std::string line = format_mark_line({}, {}, read_clock_state());
    return line.substr(line.find(" boot="));
}

// A key strike's line, the clock ahead by whole seconds days after the worked example's mark.
std::string strike_line(int days, int ahead) {
    const long long reading = utc(1990, 3, 1, 12, 0, 0) + days * 86400LL + ahead;
    return "measure mark=12,0,0,0,3,1,1990 source=key reference=12,0,0,0,3," +
           std::to_string(1 + days) + ",1990 reading=" + std::to_string(reading) +
           ".000000000 ahead=" + std::to_string(ahead) + " elapsed=0" + fake_state() + "\r\n";
}

// A correction beyond the kernel's reach is said so. A clock that fast is far beyond what a
// running clock drifts, so a first strike that finds it is doubted; strikes that agree are not.
TEST_F(UiAccuracy, ACorrectionBeyondTheKernelsReachIsSaidSo) {
    // 55 minutes ahead in 8 hours: 114583 ppm, more than the lowest tick can take, found at 4
    // and 6 hours already.
    fake_clock::reset(utc(1990, 3, 1, 12, 0, 0));
    write_mark(example_mark);
    const auto strike = [](int hour, int ahead) {
        return "measure mark=12,0,0,0,3,1,1990 source=key reference=" + std::to_string(hour) +
               ",0,0,0,3,1,1990 reading=" + std::to_string(utc(1990, 3, 1, hour, 0, 0) + ahead) +
               ".000000000 ahead=" + std::to_string(ahead) + " elapsed=0" + fake_state() +
               "\r\n";
    };
    write_file("kronlog.log",
               format_mark_line({12, 0, 0, 0, 3, 1, 1990}, fake_clock::now, read_clock_state()) +
                   "\r\n" + strike(16, 1650) + strike(18, 2475));
    type_reference("20:00:00\r", "3/1/1990\r", utc(1990, 3, 1, 20, 55, 0), 0);
    ASSERT_TRUE(waits_at_the_end());
    EXPECT_EQ(script::row_text(23),
              pad(1, "To correct: beyond the kernel's reach (tick 9000 to 11000)."));
    EXPECT_EQ(script::row_text(25), blank);
}

// Rows 21 and 23 are what --history gives once the strike is logged: one fit, today's strike in
// it, from the mark's own offset and error, any step taken off.
TEST_F(UiAccuracy, Rows21And23AreTheHistorysFigures) {
    const struct {
        const char* what;
        std::string (*log)();  // after the mark's line
        double mark_offset;    // what the mark found the clock ahead by, to 0.2 ms; 0 for none
        void (*since)();
        const char* row21;
        std::time_t reading = utc(1990, 4, 10, 12, 0, 5);  // and half a second
    } cases[] = {
        // 5.50 s less the mark's 1 s, over 40 days and the second the clock was ahead then.
        {"a first strike after a mark with an offset", [] { return std::string(); }, 1.0,
         nothing, "1.302083 ppm (fast) +- 0.028936"},
        // Found an hour fast at the mark, the clock an hour ahead of the reference is no
        // mistake: 5.50 s more in 40 days and the hour.
        {"a mark that found the clock an hour fast", [] { return std::string(); }, 3600.0,
         nothing, "1.589779 ppm (fast) +- 0.028906", utc(1990, 4, 10, 13, 0, 5)},
        // 5.50 s less the +3.20 s setting of the clock in 40 days.
        {"a first strike after a step", [] { return std::string(); }, 0,
         [] { fake_clock::rt_boot += 3'200'000'000; }, "0.665509 ppm (fast) +- 0.040921"},
        {"a later strike", [] { return strike_line(10, 1) + strike_line(20, 3); }, 0,
         nothing, "1.636905 ppm (fast) +- 0.157538, from 3 measurements (scattered)"},
        // The boot-time clock moved a second against the realtime one since the logged strikes:
        // the clock was set a second back, and 6.50 s is today's offset with it taken off.
        {"a later strike after the boot-time clock moved",
         [] { return strike_line(10, 1) + strike_line(20, 3); }, 0,
         [] { fake_clock::rt_boot -= 1'000'000'000; },
         "1.934524 ppm (fast) +- 0.180151, from 3 measurements (scattered)"},
        {"after an NTP point",
         [] {
             network_measurement n{};
             n.mark = {12, 0, 0, 0, 3, 1, 1990};
             n.host = "ntp.example";
             n.server = "127.0.0.1";
             n.at = {utc(1990, 3, 21, 12, 0, 2), 750'000'000};
             n.reference = {12, 0, 0, 0, 3, 21, 1990};
             n.ahead = 2.75;
             n.elapsed = 20 * 86400;
             n.error = 0.001;
             n.checks = compare_states(read_clock_state(), read_clock_state());
             n.state = read_clock_state();
             return format_network_measure_line(n) + "\r\n";
         },
         0, nothing, "1.591435 ppm (fast) +- 0.040921, from 2 measurements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(utc(1990, 3, 1, 12, 0, 0));
        write_mark(example_mark);
        const std::string mark_line =
            c.mark_offset != 0
                ? format_mark_line({12, 0, 0, 0, 3, 1, 1990}, fake_clock::now,
                                   read_clock_state(),
                                   {"ntp.example", "127.0.0.1", c.mark_offset, 0.0002})
                          : format_mark_line({12, 0, 0, 0, 3, 1, 1990}, fake_clock::now,
                                             read_clock_state());
        write_file("kronlog.log", mark_line + "\r\n" + c.log());
        c.since();
        type_reference("12:00:00\r", "4/10/1990\r", c.reading, 500'000'000);
        ASSERT_TRUE(waits_at_the_end());
        EXPECT_EQ(script::row_text(25), blank) << "no reference doubted";
        const std::string row21 = line_starting(script::row_text(21), "");
        const std::string row23 = line_starting(script::row_text(23), "");
        EXPECT_EQ(row21, c.row21);

        const std::string history = history_now();
        EXPECT_EQ(rate_of(line_starting(history, "Rate: ")), rate_of(row21)) << history;
        EXPECT_EQ(line_starting(history, "To correct: "), row23) << history;
        // The line logged carries row 21's rate too.
        const std::string log = log_at_the_end();
        const std::string last = log.substr(log.rfind("measure "));
        const std::string logged(field_value(last, "ppm").value_or(""));
        EXPECT_EQ(rate_of(row21).substr(0, logged.size()), logged) << last;
    }
}

// Row 21 fits no more of the log than can be trusted: a log that fails to read midway gives the
// figures of the mark alone, whatever its first lines held; and after a new tick or freq ended
// the stretch there is no rate at all, even once the correction is set back as it was at the
// mark.
TEST_F(UiAccuracy, Row21CountsAgainstTheMarkAloneWhereTheLogTellsNothingOfTheClockNow) {
    const std::string mark_line = format_mark_line({12, 0, 0, 0, 3, 1, 1990},
                                                   {utc(1990, 3, 1, 12, 0, 0), 0},
                                                   read_clock_state()) +
                                  "\r\n";
    const std::string strikes = strike_line(10, 1) + strike_line(20, 3) + strike_line(30, 4);
    const struct {
        const char* what;
        std::string log;  // after the mark's line
        long read_error_at;  // where a read of the log fails; 0 for nowhere
        const char* row24;
        const char* row21 = nullptr;  // when it is not the worked example's
    } cases[] = {
        {"a bad block after two strikes", strikes,
         static_cast<long>(mark_line.size() + strikes.size() - 20),
         "Checks unavailable: cannot read kronlog.log: Input/output error."},
        {"a strike under another freq before", [] {
             fake_clock::freq = 65536;
             const std::string line = strike_line(10, 1);
             fake_clock::freq = 0;
             return line;
         }(),
         0, "The clock ran undisturbed since the mark.",
         "                                        no ppm: new tick/freq since the mark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_faults_scope scope;
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(before_strike);
        write_mark(example_mark);
        write_file("kronlog.log", mark_line + c.log);
        if (c.read_error_at) {
            faults().read_error_in = "kronlog.log";
            faults().read_error_at = c.read_error_at;
        }
        type_reference("12:00:00\r", "4/10/1990\r", utc(1990, 4, 10, 12, 0, 5), 500'000'000);
        ASSERT_TRUE(waits_at_the_end());
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(script::row_text(18 + i),
                      pad(1, i == 3 && c.row21 ? c.row21 : worked_rows[i]))
                << "row " << 18 + i;
        EXPECT_EQ(script::row_text(24), pad(1, c.row24));
    }
}

// The worked example's mark in seconds since the epoch, and the instant days (and seconds) after.
constexpr std::time_t doubt_mark = 636292800;  // 3-1-1990 12:00:00 UTC

// A logged key strike whose reference is 12:00:00 on the day days after the mark, the clock
// ahead by ahead seconds; logged as doubted where doubted.
std::string strike_ahead(int days, double ahead, bool doubted = false) {
    const double whole = std::floor(ahead);
    const std::time_t ref = doubt_mark + days * 86400LL;
    char reading[48];
    std::snprintf(reading, sizeof reading, "%lld.%09ld",
                  static_cast<long long>(ref + static_cast<long long>(whole)),
                  std::lround((ahead - whole) * 1e9));
    std::tm tm{};
    ::gmtime_r(&ref, &tm);
    char line[512];
    std::snprintf(line, sizeof line,
                  "measure mark=12,0,0,0,3,1,1990 source=key reference=12,0,0,0,%d,%d,1990 "
                  "reading=%s ahead=%.9f elapsed=0%s%s\r\n",
                  tm.tm_mon + 1, tm.tm_mday, reading, ahead, doubted ? " doubted=yes" : "",
                  fake_state().c_str());
    return line;
}

// The date line of the day days after the mark: "4/10/1990\r".
std::string date_line_after(int days) {
    const std::time_t at = doubt_mark + days * 86400LL;
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    return std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/1990\r";
}

// The id a strike at seconds after the mark gets.
std::string id_after(double seconds) {
    const double whole = std::floor(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld",
                  static_cast<long long>(doubt_mark + static_cast<long long>(whole)),
                  std::lround((seconds - whole) * 1e9));
    return text;
}

struct doubt_run {
    std::string what;
    std::string log;        // the strikes before, after the mark's line
    std::string time_line;  // as typed
    int days;               // of the reference typed, after the mark
    double at;              // the clock's reading at the strike, in seconds after the mark
    int key = ' ';          // the key that strikes
    // What row 25 begins with where the strike is doubted; nullptr where it is not.
    const char* row25 = nullptr;
};

// A strike is doubted when it lies farther from where the mark and the other strikes put the
// clock than six of its combined bounds (and 2 s): an hour typed wrong, a second digit left out,
// Escape struck ten minutes early, all caught whatever the key's lateness and the clock's drift;
// one within five bounds never. A bad strike let in earlier never turns the good ones after it
// into doubted ones.
TEST_F(UiAccuracy, AStrikeIsDoubtedWhenItsBoundsCannotExplainIt) {
    constexpr double day = 86400;
    std::vector<doubt_run> runs;
    // An hour typed late or early, the key 0.3 s early or late, the clock 25 ppm fast or slow,
    // after one good strike and after three, at day 40.
    for (const int hours : {1, -1})
        for (const double key : {0.3, -0.3})
            for (const double drift : {25e-6, -25e-6})
                for (const int goods : {1, 3}) {
                    doubt_run r;
                    r.what = "an hour typed " + std::string(hours > 0 ? "late" : "early") +
                             ", the key " + std::to_string(key) + " s, " +
                             std::to_string(drift * 1e6) + " ppm, after " +
                             std::to_string(goods) + " strikes";
                    for (int g = 1; g <= goods; ++g)
                        r.log += strike_ahead(10 * g, drift * 10 * g * day + (g % 2 ? 0.1 : -0.1));
                    r.time_line = hours > 0 ? "13:00:00\r" : "11:00:00\r";
                    r.days = 40;
                    r.at = 40 * day + drift * 40 * day + key;
                    r.row25 = "Left out: 1 h off (zone?); to fit it: kronlog --include ";
                    runs.push_back(r);
                }
    const std::string three_good = strike_ahead(10, 0.9) + strike_ahead(20, 2.0) +
                                   strike_ahead(30, 2.9);
    // 12:00:1 typed for 12:00:11: the clock reads 10 s ahead of what was typed.
    runs.push_back({"a digit left out after three strikes", three_good, "12:00:01\r", 40,
                    40 * day + 10 + 3.9, ' ', "Left out as mistyped; to fit it: kronlog "});
    // Escape pressed at the prompt to give up strikes, ten minutes before the moment typed.
    runs.push_back({"Escape ten minutes early after a month of strikes", three_good,
                    "12:00:00\r", 40, 40 * day - 600 + 3.9, 0x1B,
                    "Left out as mistyped; to fit it: kronlog "});
    // One strike a day after the mark, 2 s ahead: at day 40 the line puts the clock 80 s ahead,
    // give or take 40 x 0.1637 s (the rate's bound from two key presses) and the presses' own.
    {
        const double t = 40 * day;
        const double predicted = 2.0 / day * t;
        const double combined =
            std::sqrt(std::pow(std::sqrt(2.0) * 0.1 / day * t, 2) + 0.1 * 0.1 + 0.1 * 0.1);
        runs.push_back({"five bounds off a one-day strike's line", strike_ahead(1, 2.0),
                        "12:00:00\r", 40, t + predicted + 5 * combined});
        runs.push_back({"five bounds below it", strike_ahead(1, 2.0), "12:00:00\r", 40,
                        t + predicted - 5 * combined});
        runs.push_back({"seven bounds off it", strike_ahead(1, 2.0), "12:00:00\r", 40,
                        t + predicted + 7 * combined, ' ',
                        "Left out as mistyped; to fit it: kronlog "});
    }
    // A first strike two days after the mark: a running clock drifts 500 ppm at most, 86.4 s,
    // and the two key presses are allowed six of their bounds besides (0.85 s).
    runs.push_back({"a first strike at the most a clock drifts", "", "12:00:00\r", 2,
                    2 * day + 86.4 + 0.8});
    runs.push_back({"a first strike beyond it", "", "12:00:00\r", 2, 2 * day + 86.4 + 0.9, ' ',
                    "Left out as mistyped; to fit it: kronlog "});
    runs.push_back({"a first strike behind beyond it", "", "12:00:00\r", 2,
                    2 * day - 86.4 - 0.9, ' ', "Left out as mistyped; to fit it: kronlog "});
    // A 1.9 s error is within the floor of 2 s, however well the strikes agree.
    runs.push_back({"1.9 s off three strikes on a line", three_good, "12:00:00\r", 40,
                    40 * day + 3.9 + 1.9});
    // Strikes at days 3 and 10, the one of day 17 typed an hour wrong and included by hand (or
    // let in by an older kronlog), then good ones at days 24 and 31: those are not doubted.
    for (const bool logged_doubted : {true, false}) {
        const std::string before = strike_ahead(3, 0.3) + strike_ahead(10, 1.0);
        const std::string typo = strike_ahead(17, 1.7 - 3600, logged_doubted);
        const std::string included =
            logged_doubted ? "include id=" + id_after(17 * day + 1.7 - 3600) + "\r\n" : "";
        const std::string how = logged_doubted ? ", included by hand" : ", let in";
        runs.push_back({"day 24 after a typo" + how, before + typo + included, "12:00:00\r", 24,
                        24 * day + 2.4});
        runs.push_back({"day 31 after a typo" + how,
                        before + typo + included + strike_ahead(24, 2.4), "12:00:00\r", 31,
                        31 * day + 3.1});
        // The typo does not blind the judgement either: its scatter is not the others'.
        runs.push_back({"a digit left out at day 24 after a typo" + how,
                        before + typo + included, "12:00:01\r", 24, 24 * day + 10 + 2.4, ' ',
                        "Left out as mistyped; to fit it: kronlog "});
    }
    // A first strike an hour off, 17 days after the mark, is within what 500 ppm could drift
    // and gets in; the next strike, one against one, is doubted; with two that agree, the one
    // after is not.
    runs.push_back({"day 31 after a first strike an hour off",
                    strike_ahead(17, 1.7 - 3600) + strike_ahead(24, 2.4, true), "12:00:00\r", 31,
                    31 * day + 3.1});
    for (const doubt_run& r : runs) {
        SCOPED_TRACE(r.what);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        fake_clock::reset(doubt_mark);
        write_mark(example_mark);
        write_file("kronlog.log", format_mark_line({12, 0, 0, 0, 3, 1, 1990}, fake_clock::now,
                                                   read_clock_state()) +
                                      "\r\n" + r.log);
        script::type(r.time_line.c_str());
        script::type(date_line_after(r.days).c_str());
        const double whole = std::floor(r.at);
        const timespec reading{static_cast<std::time_t>(doubt_mark + static_cast<long long>(whole)),
                               std::lround((r.at - whole) * 1e9)};
        script::key(r.key, [=] { fake_clock::now = reading; });
        ASSERT_TRUE(waits_at_the_end());
        const std::string log = log_at_the_end();
        const std::string last = log.substr(log.rfind("measure "));
        EXPECT_EQ(field_value(last, "doubted").value_or(""), r.row25 ? "yes" : "") << last;
        const std::string row25 = script::row_text(25);
        if (r.row25) {
            EXPECT_TRUE(row25.starts_with(std::string(r.row25))) << row25;
            EXPECT_NE(row25.find(id_after(r.at)), std::string::npos) << row25;
            // Row 21 is the fit of the strikes before, or none.
            if (r.log.empty()) {
                EXPECT_EQ(line_starting(script::row_text(21), ""),
                          "no ppm: this reference is left out");
            }
            EXPECT_EQ(line_starting(script::row_text(23), ""),
                      "No correction: the reference looks mistyped.");
        } else {
            EXPECT_EQ(row25, blank);
        }
    }
}

// Rows 18 to 20 divide the offset row 22 tells, by the Part's whole days and 30-day months: the
// reading to the nanosecond rounded to the hundredth, between UTC instants, less what the mark
// found the clock off by.
TEST_F(UiAccuracy, Rows18To20DivideTheOffsetOfRow22) {
    const struct {
        const char* what;
        const char* zone;
        const char* mark;
        double mark_offset;  // found by --mark --ntp; 0 for a mark without one
        const char* time_line;
        const char* date_line;
        timespec reading;
        const char* rows[3];
    } cases[] = {
        {"a mark that found the clock 2.5 s ahead, 5.5 s ahead 30 days later", "UTC",
         example_mark, 2.5, "12:00:00\r", "3/31/1990\r",
         {utc(1990, 3, 31, 12, 0, 5), 500'000'000},
         {"         Your real time clock is off by 119318.000000 ticks per day",
          "                                        0.100000 seconds per day",
          "                                        3.000000 seconds per month"}},
        // 01:59:59 CET typed, the clock read at 03:00:01 CEST: 2 s fast, not an hour.
        {"across the change to summer time", "Europe/Berlin", example_mark, 0, "01:59:59\r",
         "3/25/1990\r", {utc(1990, 3, 25, 1, 0, 1), 0},
         {"         Your real time clock is off by 103754.782609 ticks per day",
          "                                        0.086957 seconds per day",
          "no seconds per month yet: under 30 days"}},
        {"the same strike on a day without a change", "UTC", example_mark, 0, "01:59:59\r",
         "3/25/1990\r", {utc(1990, 3, 25, 2, 0, 1), 0},
         {"         Your real time clock is off by 103754.782609 ticks per day",
          "                                        0.086957 seconds per day",
          "no seconds per month yet: under 30 days"}},
        // 1.327979 s ahead reads 1.33 s on row 22, and so 1.33 s a month, not 1.32.
        {"the reading rounded, not cut", "UTC", example_mark, 0, "12:00:00\r", "3/31/1990\r",
         {utc(1990, 3, 31, 12, 0, 1), 327'979'000},
         {"         Your real time clock is off by 52897.646667 ticks per day",
          "                                        0.044333 seconds per day",
          "                                        1.330000 seconds per month"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tz_scope zone(c.zone);
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        std::filesystem::remove_all("kronlog.log");
        // Marked at 12:00 local time on 1 March 1990.
        fake_clock::reset(local_to_utc(1990, 3, 1, 12, 0, 0, utc(1990, 3, 1, 12, 0, 0)));
        write_mark(c.mark);
        if (c.mark_offset != 0)
            write_file("kronlog.log",
                       format_mark_line({12, 0, 0, 0, 3, 1, 1990}, fake_clock::now,
                                        read_clock_state(),
                                        {"ntp.example", "127.0.0.1", c.mark_offset, 0.0002}) +
                           "\r\n");
        type_reference(c.time_line, c.date_line, c.reading.tv_sec, c.reading.tv_nsec);
        ASSERT_TRUE(waits_at_the_end());
        EXPECT_EQ(script::row_text(18), pad(1, c.rows[0]));
        EXPECT_EQ(script::row_text(19), pad(1, c.rows[1]));
        EXPECT_EQ(script::row_text(20), pad(c.rows[2][0] == ' ' ? 1 : 41, c.rows[2]));
        EXPECT_EQ(script::row_text(25), blank);
    }
}

}  // namespace

}  // namespace kronlog
