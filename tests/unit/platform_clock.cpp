// Reading and setting the clock, over the fake host clock: what is read from one instant, which
// settings are refused before the host is asked, and what the host is asked to set.
#include <gtest/gtest.h>

#include <sys/timex.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>

#include "fake_clock.hpp"
#include "platform/clock.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

// Zones written as POSIX rules, so that no time zone database need be installed.
constexpr const char* new_york_1990 = "EST5EDT,M4.1.0,M10.5.0";
// POSIX counts hours west of UTC as positive, so CET-1 is one hour east. Summer time runs from the
// last Sunday of March, at 02:00 by default, to the last Sunday of October at 03:00.
constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";

// Unless a test changes it, the clock stands at 14:05:09.370000123 on 3 July 1990 in UTC, and the
// refusal tests check against exactly that instant.
class PlatformClock : public ::testing::Test {
protected:
    // The odd 123 nanoseconds tell a fraction that was kept from one cut to hundredths and written
    // back.
    void SetUp() override { fake_clock::reset(utc(1990, 7, 3, 14, 5, 9), 370'000'123); }
    // The fake clock is shared by the tests, so it is put back afterwards and not left as one test
    // had it.
    void TearDown() override { fake_clock::reset(); }
    void zone(const char* tz) const { local_zone.set(tz); }
    // The count of settings is checked as well as the time, because a setting to the same instant
    // would leave the time looking untouched. A request the host refuses does not count as a
    // setting.
    static void expect_clock_untouched(std::time_t sec, long nsec) {
        EXPECT_EQ(fake_clock::sets, 0);
        EXPECT_EQ(fake_clock::now.tv_sec, sec);
        EXPECT_EQ(fake_clock::now.tv_nsec, nsec);
    }

    // As a member it is built before SetUp runs, so each test starts in UTC whatever zone the
    // machine is in.
    tz_scope local_zone{"UTC"};
};

// An instant in UTC with the local time and date that must be read from it in zone tz.
struct reading_case {
    const char* name;
    const char* tz;
    std::time_t sec;
    long nsec;
    int hour, min, second, hund;
    int mon, day, year;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const reading_case& c, std::ostream* os) { *os << c.name; }

// The parameter interface is added beside the fixture. TestWithParam would bring in a second copy
// of the gtest base class. The other parameterised fixtures below are built the same way.
class PlatformClockRead : public PlatformClock,
                          public ::testing::WithParamInterface<reading_case> {};

// Time, date and nanoseconds must all belong to the same instant; near midnight on 31 December,
// two separate readings could pair the old time with the new date.
TEST_P(PlatformClockRead, FillsTimeAndDateFromOneInstant) {
    const reading_case& c = GetParam();
    zone(c.tz);
    // Replaces the instant that SetUp put in place.
    fake_clock::reset(c.sec, c.nsec);
    time t{};
    date d{};
    // No valid fraction is negative, so -1 left over would show that read_clock never filled it.
    long nsec = -1;
    read_clock(t, d, &nsec);
    EXPECT_EQ(t.ti_hour, c.hour);
    EXPECT_EQ(t.ti_min, c.min);
    EXPECT_EQ(t.ti_sec, c.second);
    EXPECT_EQ(t.ti_hund, c.hund);
    EXPECT_EQ(d.da_mon, c.mon);
    EXPECT_EQ(d.da_day, c.day);
    EXPECT_EQ(d.da_year, c.year);
    // The nanoseconds come back whole, not cut to hundredths: 379'999'999 reads as hundredth 37,
    // yet is returned unchanged here.
    EXPECT_EQ(nsec, c.nsec);
    EXPECT_EQ(fake_clock::sets, 0);
}

// Hundredths are the nanoseconds divided by 10'000'000 and cut off, so 999'999'999 gives 99 and
// cannot round up into the next second, and 9'999'999 gives 0. In the zone rows the date moves
// too: 03:00 UTC on 1 January is 22:00 on 31 December in New York, and 22:30 UTC on 3 July is
// 00:30 on 4 July in central Europe.
INSTANTIATE_TEST_SUITE_P(
    Instants, PlatformClockRead,
    ::testing::Values(
        reading_case{"last_instant_of_the_year", "UTC", utc(1990, 12, 31, 23, 59, 59), 999'999'999,
                     23, 59, 59, 99, 12, 31, 1990},
        reading_case{"last_hundredth_of_the_year", "UTC", utc(1990, 12, 31, 23, 59, 59),
                     999'000'000, 23, 59, 59, 99, 12, 31, 1990},
        reading_case{"first_instant_of_the_year", "UTC", utc(1991, 1, 1, 0, 0, 0), 0, 0, 0, 0, 0,
                     1, 1, 1991},
        reading_case{"mark_example", "UTC", utc(1990, 7, 3, 14, 5, 9), 370'000'000, 14, 5, 9, 37,
                     7, 3, 1990},
        reading_case{"hundredths_truncated", "UTC", utc(1990, 7, 3, 14, 5, 9), 379'999'999, 14, 5,
                     9, 37, 7, 3, 1990},
        reading_case{"just_under_a_hundredth", "UTC", utc(1990, 7, 3, 14, 5, 9), 9'999'999, 14,
                     5, 9, 0, 7, 3, 1990},
        reading_case{"one_hundredth", "UTC", utc(1990, 7, 3, 14, 5, 9), 10'000'000, 14, 5, 9, 1,
                     7, 3, 1990},
        reading_case{"leap_day", "UTC", utc(2000, 2, 29, 12, 0, 0), 0, 12, 0, 0, 0, 2, 29, 2000},
        reading_case{"last_settable_day", "UTC", utc(2099, 12, 31, 23, 59, 59), 995'000'000, 23,
                     59, 59, 99, 12, 31, 2099},
        reading_case{"local_zone_west_of_utc", new_york_1990, utc(1991, 1, 1, 3, 0, 0), 0, 22,
                     0, 0, 0, 12, 31, 1990},
        reading_case{"local_summer_time", central_europe, utc(1990, 7, 3, 22, 30, 0), 0, 0, 30, 0,
                     0, 7, 4, 1990}),
    [](const auto& info) { return std::string(info.param.name); });

// The nanosecond pointer may be left out; the hundredths still come from the fraction, 370'000'123
// giving 37.
TEST_F(PlatformClock, ReadClockWithoutNanoseconds) {
    time t{};
    date d{};
    read_clock(t, d);
    EXPECT_EQ(t.ti_hund, 37);
    EXPECT_EQ(d.da_year, 1990);
}

struct time_case {
    const char* name;
    int hour, min, sec, hund;
};

void PrintTo(const time_case& c, std::ostream* os) { *os << c.name; }

// A separate fixture type, so that this table feeds only the test of refusals.
class PlatformClockBadTime : public PlatformClock,
                             public ::testing::WithParamInterface<time_case> {};

TEST_P(PlatformClockBadTime, IsRefusedAndTheClockLeftAlone) {
    const time_case& c = GetParam();
    const set_result r = settime(make_time(c.hour, c.min, c.sec, c.hund));
    EXPECT_EQ(r.status, set_status::out_of_range);
    // An errno belongs to a refusal by the host. Here the host was not asked, so it stays 0.
    EXPECT_EQ(r.error, 0);
    expect_clock_untouched(utc(1990, 7, 3, 14, 5, 9), 370'000'123);
}

// The first four rows each put one field just past its limit and keep the others valid, so each
// limit is tested on its own. Second 60 is refused as well, so a leap second cannot be set.
INSTANTIATE_TEST_SUITE_P(Refused, PlatformClockBadTime,
                         ::testing::Values(time_case{"hour_24", 24, 0, 0, 0},
                                           time_case{"minute_60", 23, 60, 0, 0},
                                           time_case{"second_60", 23, 59, 60, 0},
                                           time_case{"hundredths_100", 23, 59, 59, 100},
                                           time_case{"all_255", 255, 255, 255, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// The date comes from the clock and the time from the caller. The fraction is not kept: with 0
// hundredths given, the 370'000'123 ns already running must be gone.
TEST_F(PlatformClock, SettimeKeepsTheDateAndStartsTheSecondAfresh) {
    const set_result r = settime(make_time(23, 59, 58, 0));
    EXPECT_EQ(r.status, set_status::done);
    EXPECT_EQ(r.error, 0);
    // One request changes the whole time; a setting made in steps would show a wrong time in
    // between.
    EXPECT_EQ(fake_clock::sets, 1);
    EXPECT_EQ(fake_clock::now.tv_sec, utc(1990, 7, 3, 23, 59, 58));
    EXPECT_EQ(fake_clock::now.tv_nsec, 0);
    time t{};
    date d{};
    // Reading back through read_clock shows that setting and reading agree on the conversion to
    // local time.
    read_clock(t, d);
    EXPECT_EQ(t.ti_hour, 23);
    EXPECT_EQ(t.ti_min, 59);
    EXPECT_EQ(t.ti_sec, 58);
    EXPECT_EQ(t.ti_hund, 0);
    EXPECT_EQ(d.da_mon, 7);
    EXPECT_EQ(d.da_day, 3);
    EXPECT_EQ(d.da_year, 1990);
}

// 50 hundredths become 50 * 10'000'000 = 500'000'000 ns.
TEST_F(PlatformClock, SettimeSetsTheHundredthsGiven) {
    ASSERT_EQ(settime(make_time(0, 0, 0, 50)).status, set_status::done);
    EXPECT_EQ(fake_clock::now.tv_sec, utc(1990, 7, 3, 0, 0, 0));
    EXPECT_EQ(fake_clock::now.tv_nsec, 500'000'000);
}

// The date kept is the local one: at 22:00 on 31 December in New York it is already 1991 in
// UTC, and the new time of day belongs to the 31st.
TEST_F(PlatformClock, SettimeKeepsTheLocalDate) {
    zone(new_york_1990);
    // 03:00 UTC on 1 January is 22:00 on 31 December at five hours west.
    fake_clock::reset(utc(1991, 1, 1, 3, 0, 0));
    ASSERT_EQ(settime(make_time(23, 0, 0, 0)).status, set_status::done);
    // 23:00 on the 31st in New York is 04:00 UTC on the 1st. Had the UTC date been kept, the
    // result would be a day later.
    EXPECT_EQ(fake_clock::now.tv_sec, utc(1991, 1, 1, 4, 0, 0));
}

struct date_case {
    const char* name;
    int mon, day, year;
};

void PrintTo(const date_case& c, std::ostream* os) { *os << c.name; }

// Shares date_case with the fixture of accepted dates below; the two are separate types because
// their tables expect opposite results.
class PlatformClockBadDate : public PlatformClock,
                             public ::testing::WithParamInterface<date_case> {};

// The time of day in force is valid, so the refusal can come only from the date.
TEST_P(PlatformClockBadDate, IsRefusedAndTheClockLeftAlone) {
    const date_case& c = GetParam();
    const set_result r = setdate(make_date(c.mon, c.day, c.year));
    EXPECT_EQ(r.status, set_status::out_of_range);
    EXPECT_EQ(r.error, 0);
    expect_clock_untouched(utc(1990, 7, 3, 14, 5, 9), 370'000'123);
}

// The settable years are 1980 to 2099, and the rows for 1979 and 2100 are the nearest days outside
// them. A day is checked against its own month and year: 29 February fails in 1991, and 30
// February fails even in the leap year 1992.
INSTANTIATE_TEST_SUITE_P(
    Refused, PlatformClockBadDate,
    ::testing::Values(date_case{"feb_29_common_year", 2, 29, 1991},
                      date_case{"feb_30_leap_year", 2, 30, 1992},
                      date_case{"apr_31", 4, 31, 1990}, date_case{"jun_31", 6, 31, 1990},
                      date_case{"sep_31", 9, 31, 1990}, date_case{"nov_31", 11, 31, 1990},
                      date_case{"jan_32", 1, 32, 1990}, date_case{"month_13", 13, 1, 1990},
                      date_case{"month_0", 0, 1, 1990}, date_case{"day_0", 7, 0, 1990},
                      date_case{"year_1979", 12, 31, 1979}, date_case{"year_2100", 1, 1, 2100},
                      date_case{"year_0", 1, 1, 0}, date_case{"year_negative", 1, 1, -1990},
                      date_case{"all_255", 255, 255, 32767}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the dates at the inner edge of the limits that the refused table crosses.
class PlatformClockGoodDate : public PlatformClock,
                              public ::testing::WithParamInterface<date_case> {};

TEST_P(PlatformClockGoodDate, IsTakenKeepingTheTimeOfDayAndItsFraction) {
    const date_case& c = GetParam();
    const set_result r = setdate(make_date(c.mon, c.day, c.year));
    // Stops here on a refusal, since the checks of the new time would then only repeat the
    // failure.
    ASSERT_EQ(r.status, set_status::done);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(fake_clock::sets, 1);
    // 14:05:09 is the time of day from SetUp, joined to the new date.
    EXPECT_EQ(fake_clock::now.tv_sec, utc(c.year, c.mon, c.day, 14, 5, 9));
    // Unlike settime, setdate keeps the running fraction to the nanosecond.
    EXPECT_EQ(fake_clock::now.tv_nsec, 370'000'123);
}

// 2000 is a leap year because it divides by 400. Setting the date already in force still counts as
// one setting.
INSTANTIATE_TEST_SUITE_P(
    Taken, PlatformClockGoodDate,
    ::testing::Values(date_case{"feb_29_leap_year", 2, 29, 1992},
                      date_case{"feb_29_2000", 2, 29, 2000},
                      date_case{"feb_28_common_year", 2, 28, 1991},
                      date_case{"apr_30", 4, 30, 1990}, date_case{"dec_31", 12, 31, 1990},
                      date_case{"first_settable_day", 1, 1, 1980},
                      date_case{"last_settable_day", 12, 31, 2099},
                      date_case{"same_date", 7, 3, 1990}),
    [](const auto& info) { return std::string(info.param.name); });

// Moving the date across a change of summer time keeps the local time of day: 12:00 in winter
// becomes 12:00 in summer, an hour less of UTC, and back.
TEST_F(PlatformClock, SetdateKeepsTheLocalTimeOfDayAcrossSummerTime) {
    zone(central_europe);
    // 11:00 UTC is 12:00 in winter, one hour east of UTC.
    fake_clock::reset(utc(1990, 1, 15, 11, 0, 0), 250'000'000);
    ASSERT_EQ(setdate(make_date(7, 15, 1990)).status, set_status::done);
    // 12:00 in July is two hours east, so 10:00 UTC. Adding whole days to the UTC time would have
    // left 11:00 UTC, 13:00 local.
    EXPECT_EQ(fake_clock::now.tv_sec, utc(1990, 7, 15, 10, 0, 0));
    EXPECT_EQ(fake_clock::now.tv_nsec, 250'000'000);
    // Starts from the July instant just set, so this is the way back, from summer to winter.
    ASSERT_EQ(setdate(make_date(12, 24, 1990)).status, set_status::done);
    EXPECT_EQ(fake_clock::now.tv_sec, utc(1990, 12, 24, 11, 0, 0));
}

// Setting the clock on the days summer time begins and ends. Where a local time comes twice,
// the clock keeps the UTC offset it has; where it does not come at all, nothing is set.
struct summer_time_case {
    const char* name;
    const char* tz;
    std::time_t now;    // the clock before, always at 370'000'123 ns past the second
    bool set_date;      // else the time
    int a, b, c;        // hour, minute, second, or month, day, year
    set_status status;
    std::time_t after;  // the clock's new second when done
};

void PrintTo(const summer_time_case& c, std::ostream* os) { *os << c.name; }

// Its table uses named zones, not POSIX rules, so these tests depend on the zone data of the
// machine.
class PlatformClockSummerTime : public PlatformClock,
                                public ::testing::WithParamInterface<summer_time_case> {};

// In Berlin 02:45 comes twice on 27 October 2024. From 00:30 UTC, still summer time, it must
// become 00:45 UTC; from 01:30 UTC, already winter time, 01:45 UTC. When the offset in force does
// not fit the target, the other is used: 03:30 exists only in winter time and gives 02:30 UTC. On
// 31 March 02:30 does not exist, and the answer is no_such_time.
TEST_P(PlatformClockSummerTime, KeepsTheOffsetInForceAndRefusesATimeThatIsSkipped) {
    const summer_time_case& c = GetParam();
    // Without its data file a named zone would be taken as UTC and the rows would fail for no
    // fault of the clock code, so they are skipped.
    if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.tz))
        GTEST_SKIP() << "no time zone data for " << c.tz;
    zone(c.tz);
    fake_clock::reset(c.now, 370'000'123);
    // The same three numbers are read as month, day, year or as hour, minute, second, depending on
    // set_date. The time is given with 0 hundredths.
    const set_result r = c.set_date ? setdate(make_date(c.a, c.b, c.c))
                                    : settime(make_time(c.a, c.b, c.c, 0));
    ASSERT_EQ(r.status, c.status);
    // Holds for both outcomes: a skipped local time is found before the host is asked, so it
    // carries no errno.
    EXPECT_EQ(r.error, 0);
    // Rows that are not done leave after at 0, which must not be compared with the clock.
    if (c.status != set_status::done) {
        expect_clock_untouched(c.now, 370'000'123);
        return;
    }
    EXPECT_EQ(fake_clock::sets, 1);
    EXPECT_EQ(fake_clock::now.tv_sec, c.after);
    // A new date keeps the running fraction; a new time starts the second afresh.
    EXPECT_EQ(fake_clock::now.tv_nsec, c.set_date ? 370'000'123 : 0);
}

// Berlin 2024: summer time from 02:00 CET on 31 March (to 03:00 CEST), until 03:00 CEST on
// 27 October (back to 02:00 CET). New York 2024: from 02:00 EST on 10 March, until 02:00 EDT on
// 3 November (back to 01:00 EST).
INSTANTIATE_TEST_SUITE_P(
    ChangeDays, PlatformClockSummerTime,
    ::testing::Values(
        summer_time_case{"berlin_repeated_hour_quarter_later_in_summer_time", "Europe/Berlin",
                         utc(2024, 10, 27, 0, 30, 0), false, 2, 45, 0, set_status::done,
                         utc(2024, 10, 27, 0, 45, 0)},
        summer_time_case{"berlin_repeated_hour_same_date_in_summer_time", "Europe/Berlin",
                         utc(2024, 10, 27, 0, 30, 0), true, 10, 27, 2024, set_status::done,
                         utc(2024, 10, 27, 0, 30, 0)},
        summer_time_case{"berlin_repeated_hour_quarter_later_in_winter_time", "Europe/Berlin",
                         utc(2024, 10, 27, 1, 30, 0), false, 2, 45, 0, set_status::done,
                         utc(2024, 10, 27, 1, 45, 0)},
        summer_time_case{"berlin_repeated_hour_same_date_in_winter_time", "Europe/Berlin",
                         utc(2024, 10, 27, 1, 30, 0), true, 10, 27, 2024, set_status::done,
                         utc(2024, 10, 27, 1, 30, 0)},
        summer_time_case{"berlin_from_summer_time_to_an_hour_only_winter_has", "Europe/Berlin",
                         utc(2024, 10, 27, 0, 30, 0), false, 3, 30, 0, set_status::done,
                         utc(2024, 10, 27, 2, 30, 0)},
        summer_time_case{"berlin_from_winter_time_to_an_hour_only_summer_has", "Europe/Berlin",
                         utc(2024, 10, 27, 1, 30, 0), false, 1, 30, 0, set_status::done,
                         utc(2024, 10, 26, 23, 30, 0)},
        summer_time_case{"berlin_date_into_the_repeated_hour_keeps_summer_time",
                         "Europe/Berlin", utc(2024, 10, 26, 0, 30, 0), true, 10, 27, 2024,
                         set_status::done, utc(2024, 10, 27, 0, 30, 0)},
        summer_time_case{"berlin_date_out_of_the_repeated_hour_into_winter", "Europe/Berlin",
                         utc(2024, 10, 27, 0, 30, 0), true, 10, 28, 2024, set_status::done,
                         utc(2024, 10, 28, 1, 30, 0)},
        summer_time_case{"berlin_skipped_half_hour", "Europe/Berlin", utc(2024, 3, 31, 0, 30, 0),
                         false, 2, 30, 0, set_status::no_such_time, 0},
        summer_time_case{"berlin_first_skipped_second", "Europe/Berlin",
                         utc(2024, 3, 31, 1, 30, 0), false, 2, 0, 0, set_status::no_such_time,
                         0},
        summer_time_case{"berlin_last_skipped_second", "Europe/Berlin",
                         utc(2024, 3, 31, 0, 30, 0), false, 2, 59, 59, set_status::no_such_time,
                         0},
        summer_time_case{"berlin_first_second_of_summer_time", "Europe/Berlin",
                         utc(2024, 3, 31, 0, 30, 0), false, 3, 0, 0, set_status::done,
                         utc(2024, 3, 31, 1, 0, 0)},
        summer_time_case{"berlin_last_second_of_winter_time", "Europe/Berlin",
                         utc(2024, 3, 31, 1, 30, 0), false, 1, 59, 59, set_status::done,
                         utc(2024, 3, 31, 0, 59, 59)},
        summer_time_case{"berlin_date_onto_the_skipped_hour", "Europe/Berlin",
                         utc(2024, 3, 30, 1, 30, 0), true, 3, 31, 2024, set_status::no_such_time,
                         0},
        summer_time_case{"new_york_repeated_hour_in_summer_time", "America/New_York",
                         utc(2024, 11, 3, 5, 30, 0), false, 1, 45, 0, set_status::done,
                         utc(2024, 11, 3, 5, 45, 0)},
        summer_time_case{"new_york_repeated_hour_same_date_in_winter_time", "America/New_York",
                         utc(2024, 11, 3, 6, 30, 0), true, 11, 3, 2024, set_status::done,
                         utc(2024, 11, 3, 6, 30, 0)},
        summer_time_case{"new_york_repeated_hour_same_date_in_summer_time", "America/New_York",
                         utc(2024, 11, 3, 5, 30, 0), true, 11, 3, 2024, set_status::done,
                         utc(2024, 11, 3, 5, 30, 0)},
        summer_time_case{"new_york_skipped_half_hour", "America/New_York",
                         utc(2024, 3, 10, 6, 30, 0), false, 2, 30, 0, set_status::no_such_time,
                         0},
        summer_time_case{"new_york_date_onto_the_skipped_hour", "America/New_York",
                         utc(2024, 3, 9, 7, 30, 0), true, 3, 10, 2024, set_status::no_such_time,
                         0}),
    [](const auto& info) { return std::string(info.param.name); });

// Both values are valid, so the requests get as far as the host. Its errno must come back as it
// is, and two different ones show that it is not a fixed value.
TEST_F(PlatformClock, HostRefusalIsReportedWithItsErrno) {
    for (const int err : {EPERM, EINVAL}) {
        fake_clock::refuse = err;
        const set_result t = settime(make_time(12, 0, 0, 0));
        EXPECT_EQ(t.status, set_status::refused);
        EXPECT_EQ(t.error, err);
        // 29 February 1992 exists, so the status cannot be out_of_range.
        const set_result d = setdate(make_date(2, 29, 1992));
        EXPECT_EQ(d.status, set_status::refused);
        EXPECT_EQ(d.error, err);
        // Checked after both calls: a refused request leaves the time alone and is not counted as
        // a setting.
        expect_clock_untouched(utc(1990, 7, 3, 14, 5, 9), 370'000'123);
    }
}

// A field out of range is refused before the host is asked, so it reads as such even on a host
// that would refuse every setting.
TEST_F(PlatformClock, OutOfRangeIsToldApartFromAHostRefusal) {
    // With this set, a request that did reach the host would come back as refused with EPERM,
    // which is what the checks below rule out.
    fake_clock::refuse = EPERM;
    const set_result t = settime(make_time(24, 0, 0, 0));
    EXPECT_EQ(t.status, set_status::out_of_range);
    EXPECT_EQ(t.error, 0);
    const set_result d = setdate(make_date(2, 29, 1991));
    EXPECT_EQ(d.status, set_status::out_of_range);
    EXPECT_EQ(d.error, 0);
}

// The state is switched on and off again, so an answer remembered from an earlier call would show.
TEST_F(PlatformClock, ClockStateTellsWhetherTheHostKeepsItSynchronised) {
    EXPECT_FALSE(read_clock_state().synchronised);
    fake_clock::synchronised = true;
    EXPECT_TRUE(read_clock_state().synchronised);
    fake_clock::synchronised = false;
    EXPECT_FALSE(read_clock_state().synchronised);
}

// The clock state from the host's reading: the differences of the three clocks, and what
// adjtimex filled only when it did not fail.
TEST_F(PlatformClock, ClockStateIsTakenFromOneReadingOfTheHost) {
    // Nanoseconds since the epoch, written as seconds and fraction: the distance of the real-time
    // clock from the boot-time clock.
    fake_clock::rt_boot = 636292800'123456789;
    fake_clock::boot_mono = 42'000'000'001;
    // The numbers differ from one another, so two members filled the wrong way round would show,
    // and the negative freq shows that its sign is kept.
    fake_clock::tick = 9999;
    fake_clock::freq = -104296;
    fake_clock::user_hz = 250;
    clock_state s = read_clock_state();
    EXPECT_EQ(s.boot, fake_clock::default_boot_id);
    EXPECT_EQ(s.rt_boot, 636292800'123456789);
    EXPECT_EQ(s.boot_mono, 42'000'000'001);
    EXPECT_EQ(s.tick, 9999);
    EXPECT_EQ(s.freq, -104296);
    EXPECT_EQ(s.hz, 250);
    // The host reports itself unsynchronised through this bit, and synchronised must agree with
    // it.
    EXPECT_EQ(s.status, STA_UNSYNC);
    EXPECT_FALSE(s.synchronised);

    // Setting the clock moves it away from the boot-time clock by as much.
    ASSERT_EQ(settime(make_time(14, 5, 19, 0)).status, set_status::done);
    // The clock went from 14:05:09.370000123 to 14:05:19 exactly, which is ten seconds less the
    // old fraction, or 9'629'999'877 ns.
    EXPECT_EQ(read_clock_state().rt_boot, 636292800'123456789 + 10'000'000'000 - 370'000'123);

    // Two separate failures are set up for one reading; the checks below show that each clears
    // only its own members.
    fake_clock::adjtimex_fails = true;
    fake_clock::boot_id = "not a boot id";
    s = read_clock_state();
    EXPECT_EQ(s.tick, 0) << "a failed adjtimex leaves the correction unknown";
    EXPECT_EQ(s.freq, 0);
    EXPECT_EQ(s.status, 0);
    // The status is 0 here and so lacks STA_UNSYNC, yet the clock must not pass for synchronised.
    // That bit alone is therefore not enough to decide it; the failure has to count as well.
    EXPECT_FALSE(s.synchronised);
    // The text is dropped whole and not repaired, so an empty boot means that no usable id was
    // read.
    EXPECT_EQ(s.boot, "") << "what could break a log line is not taken as a boot id";
}

}  // namespace
}  // namespace kronlog
