// The words of the results and of the menu's mark line: each fits its row whatever the numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "core/words.hpp"

namespace kronlog {
namespace {

constexpr std::int64_t minute = 6000;  // in hundredths
constexpr std::int64_t day = 1440 * minute;
constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
// This has no positive counterpart in 64 bits, so a text that drops the sign to say "behind" or
// "before" cannot simply negate it.
constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();

// The third field says whether the reference is after the mark, and only then is there a rate. The
// offset's words need neither ppm nor bound, which stay 0.
rate offset(std::int64_t ahead, std::int64_t elapsed) {
    return {ahead, elapsed, elapsed > 0, 0, 0};
}

struct offset_case {
    const char* what;
    rate e;
    const char* text;
};

// Spans below 365 days are told in days, and from there in years of 365.25 days: 365 / 365.25 =
// 0.9993 shows as 1.00, and 1004 days and 750 minutes, 1004.52 days, as 2.75. An offset changes
// over at 100,000,000 s, which is 3.17 years. Far past 9999 years neither has figures of its own.
TEST(Words, Row22TellsTheOffsetAndTheSpanWithinEightyColumns) {
    const offset_case cases[] = {
        {"the worked example", offset(550, 40 * day),
         "Clock 5.50 s ahead of the reference, 40 d 0 h 0 min after the mark."},
        {"agreeing", offset(0, 40 * day),
         "Clock agrees with the reference, 40 d 0 h 0 min after the mark."},
        // The span is rounded to the nearest minute: half a minute goes up.
        {"29.99 s short of a minute", offset(-550, 40 * day - 2999),
         "Clock 5.50 s behind the reference, 40 d 0 h 0 min after the mark."},
        {"30 s short of a minute", offset(-550, 40 * day - 3000),
         "Clock 5.50 s behind the reference, 40 d 0 h 0 min after the mark."},
        {"30.01 s short of a minute", offset(-550, 40 * day - 3001),
         "Clock 5.50 s behind the reference, 39 d 23 h 59 min after the mark."},
        {"before the mark", offset(100, -2 * day),
         "Clock 1.00 s ahead of the reference, 2 d 0 h 0 min before the mark."},
        // The ordinary case that lost its period.
        {"1004 days", offset(-2000, 1004 * day + 750 * minute),
         "Clock 20.00 s behind the reference, 2.75 years after the mark."},
        {"the longest span in days", offset(-999999999, -(365 * day - minute)),
         "Clock 9999999.99 s behind the reference, 364 d 23 h 59 min before the mark."},
        {"a year", offset(100, 365 * day), "Clock 1.00 s ahead of the reference, 1.00 years "
                                           "after the mark."},
        // A mark of year 9999 and a reference of 1980.
        {"eight thousand years", offset(550, -8019 * 36525 * day / 100),
         "Clock 5.50 s ahead of the reference, 8019.00 years before the mark."},
        {"the widest offset in seconds", offset(-9'999'999'999, 364 * day),
         "Clock 99999999.99 s behind the reference, 364 d 0 h 0 min after the mark."},
        {"an offset of years", offset(10'000'000'000, 364 * day),
         "Clock 3.17 years ahead of the reference, 364 d 0 h 0 min after the mark."},
        {"the extremes", offset(least, most),
         "Clock over 9999 years behind the reference, over 9999 years after the mark."},
        {"the other extremes", offset(most, least),
         "Clock over 9999 years ahead of the reference, over 9999 years before the mark."},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = offset_text(c.e);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), 80u);
    }
}

// Every combination of the widest parts at once still fits.
TEST(Words, Row22AtItsWidestFits) {
    // A ceiling alone would pass with short texts, so the longest is kept and must come to at
    // least 75 columns.
    std::size_t widest = 0;
    // Six offsets by five spans make 30 rows. 365 days less 30.01 s is the longest span that still
    // rounds down to 364 d 23 h 59 min; a hundredth more is half a minute and goes up.
    for (const std::int64_t ahead :
         {std::int64_t{0}, std::int64_t{-9'999'999'999}, std::int64_t{9'999'999'999},
          std::int64_t{-999'999'999'999'999}, least, most})
        for (const std::int64_t elapsed :
             {365 * day - 3001, -(365 * day - 3001), -9999 * 36525 * day / 100, least, most}) {
            const std::string text = offset_text(offset(ahead, elapsed));
            widest = std::max(widest, text.size());
            EXPECT_LE(text.size(), 80u) << text;
        }
    EXPECT_GE(widest, 75u) << "the cases reach the row's end";
}

TEST(Words, Row21SaysFastOrSlowAndTheBound) {
    // 5.50 s in 345600000 hundredths, 40 days, is 5.5 / 3456000 = 1.591435 millionths. A positive
    // rate is fast, a negative one slow.
    EXPECT_EQ(rate_text({550, 345600000, true, 1.5914351851851851, 0.040921}),
              "1.591435 ppm (fast) +- 0.040921");
    EXPECT_EQ(rate_text({-550, 345600000, true, -1.5914351851851851, 0.040921}),
              "-1.591435 ppm (slow) +- 0.040921");
    // A rate that shows as zero has neither a minus nor a word for its direction, though -0.0
    // carries a sign.
    EXPECT_EQ(rate_text({0, 345600000, true, -0.0, 0.040921}), "0.000000 ppm +- 0.040921");
    EXPECT_EQ(rate_text({0, 0, false, 0, 0}), "no ppm: reference not after the mark");
    // Written out in full, 1e300 would have 301 digits, so figures this large must be told in some
    // shorter way.
    EXPECT_LE(rate_text({most, 1, true, 1e300, 1e300}).size(), 80u);
}

// One fit's rate on row 21 and on the command line, counted in measurements, the mark not among
// them.
TEST(Words, TheFitsRateIsToldOnRow21AndOnTheCommandLine) {
    // One fit serves the whole test and is altered as it goes, so what a later check needs of
    // known, ppm and widened must be set before it.
    fit_result f{};
    f.known = true;
    f.ppm = 1.2152777;
    // The bound goes up to 0.202306, where rounding to the nearest would give 0.202305; the rate
    // above goes to the nearest, 1.215278.
    f.bound = 0.2023054;
    const struct {
        int measurements;
        bool scattered;
        const char* screen;
        const char* command_line;
    } cases[] = {
        // One measurement's rate is against the mark alone, as rows 18 to 20 are.
        {1, false, "1.215278 ppm (fast) +- 0.202306",
         "Rate: 1.215278 ppm (fast) +- 0.202306, from 1 measurement"},
        {2, false, "1.215278 ppm (fast) +- 0.202306, from 2 measurements",
         "Rate: 1.215278 ppm (fast) +- 0.202306, from 2 measurements"},
        {3, true, "1.215278 ppm (fast) +- 0.202306, from 3 measurements (scattered)",
         "Rate: 1.215278 ppm (fast) +- 0.202306 (scattered), from 3 measurements"},
    };
    for (const auto& c : cases) {
        // Widening shows as "(scattered)": last on the screen, but before the count on the command
        // line, whose line also keeps the count for one measurement.
        f.widened = c.scattered;
        EXPECT_EQ(fitted_rate_text(f, c.measurements, voice::dialogue), c.screen);
        EXPECT_EQ(fitted_rate_text(f, c.measurements, voice::command_line), c.command_line);
    }
    f.ppm = -0.0;
    // The last row left this set.
    f.widened = false;
    EXPECT_EQ(fitted_rate_text(f, 2, voice::dialogue),
              "0.000000 ppm +- 0.202306, from 2 measurements");
    EXPECT_EQ(daily_rate_text(-0.0), "0.000000 seconds per day, 0.000000 seconds per 30 days");
    // -1.591435 millionths of a day's 86400 s is -0.1375 s, and thirty times that is -4.125 s.
    EXPECT_EQ(daily_rate_text(-1.5914351851851851),
              "-0.137500 seconds per day, -4.125000 seconds per 30 days");
    EXPECT_EQ(measurements_text(1), "from 1 measurement");
    EXPECT_EQ(no_rate_text(false), "no ppm: reference not after the mark");
    EXPECT_EQ(no_rate_text(true), "no ppm: this reference is left out");
    // Without a known rate the text is the reason alone: the ppm and bound still in f are not
    // told.
    f.known = false;
    const std::pair<no_rate_reason, const char*> reasons[] = {
        {no_rate_reason::no_measurement, "No rate: no measurement since the mark."},
        {no_rate_reason::restarted, "No rate: the machine restarted since the mark; mark again."},
        {no_rate_reason::slept, "No rate: the machine slept since the mark; mark again."},
        {no_rate_reason::retuned,
         "No rate: the kernel's tick or freq changed since the mark; mark again."},
        {no_rate_reason::steered, "No rate: steered by a time service since the mark."},
        {no_rate_reason::not_after, "No rate: no reference is after the mark."},
        {no_rate_reason::left_out,
         "No rate: the measurements since the mark are left out of the fit."},
    };
    for (const auto& [why, text] : reasons)
        EXPECT_EQ(fitted_rate_text(f, 0, voice::command_line, why), text);
    // Set again so that the width check is of figures and not of a reason.
    f.known = true;
    f.ppm = -1e300;
    f.bound = 1e300;
    EXPECT_LE(fitted_rate_text(f, 2147483647, voice::dialogue).size(), 80u);
}

// A server's point off the line is told by how many of its bounds, below the line as above it.
TEST(Words, AServersPointOffTheLineIsToldInItsBounds) {
    // Both signs must give 5.2, the distance 0.0052 over the bound 0.001; the side of the line is
    // not told.
    for (const double residual : {5.2e-3, -5.2e-3}) {
        history_point p{};
        p.network = true;
        p.error = 1e-3;
        p.residual = residual;
        p.flags = flag_outlier;
        EXPECT_EQ(point_flag_words(p, "; ", false), "off the line by 5.2 of its bounds")
            << residual;
    }
}

// No figure is ever -0, and every bound is rounded up, never to 0.
TEST(Words, NoFigureIsNegativeZeroAndNoBoundReadsSmallerThanItIs) {
    // -0.0000004 comes to zero at six places and so loses both its minus and "slow"; 0.0000041 is
    // raised to 0.000005, where the nearest would be 0.000004.
    EXPECT_EQ(rate_figures(-4e-7, 0.0000041), "0.000000 ppm +- 0.000005");
    EXPECT_EQ(rate_figures(-0.0, 2.4e-9), "0.000000 ppm +- 0.000001");
    EXPECT_EQ(rate_figures(-1.4999996, 0.0409208), "-1.500000 ppm (slow) +- 0.040921");
    // Rounding up adds nothing to a bound that needs no rounding: 0.5 stays 0.500000.
    EXPECT_EQ(rate_figures(1e-7, 0.5), "0.000000 ppm +- 0.500000");
    EXPECT_EQ(daily_rate_text(-1e-9), "0.000000 seconds per day, 0.000000 seconds per 30 days");
    EXPECT_EQ(network_offset_text(1.0, 1e-9, 8, 8, "h", false),
              "The clock is 1.0000 s ahead of h, +- 0.0001 s (8 of 8 replies).");
    // 0.00004 s is 0.0000 at four places, and the words change to "agrees".
    EXPECT_EQ(network_offset_text(-0.00004, 0.00012, 8, 8, "h", false),
              "The clock agrees with h, +- 0.0002 s (8 of 8 replies).");
    // At 1 ppm a second takes 1,000,000 s, 11.57 days, told as 11.6.
    EXPECT_EQ(now_text(-0.004, 1e-12, 1, 0.5), "Now about right +- 0.01 s; 1 s off in 11.6 d.");
}

TEST(Words, ALeftOutMeasurementIsNamedWithinTheRow) {
    // The last field is the number of whole hours: 0 for this kind, 1 for the judgement below,
    // whose text says "1 h off".
    const point_judgement off{doubt_kind::off_the_fit, 2.0, 2.0, 0};
    // The id is seconds and nanoseconds, written with all nine places as the value of --include.
    // The text for a mistyped one gives no distance, while a server's, with true as the last
    // argument, does: from -3.0 to the judgement's 2.0 is 5.000 s.
    const std::string key = left_out_text({1736596801, 0}, off, 12.0, false);
    EXPECT_EQ(key, "Left out as mistyped; to fit it: kronlog --include 1736596801.000000000");
    EXPECT_LE(key.size(), 79u) << "from column 1, short of the bottom-right cell";
    // Another zone's time is named, within the row however far in the future the id.
    const point_judgement hour{doubt_kind::whole_hours, 2.0, 2.0, 1};
    const std::string zone = left_out_text({99999999999, 999999999}, hour, 3601.7, false);
    EXPECT_EQ(zone, "Left out: 1 h off (zone?); to fit it: kronlog --include "
                    "99999999999.999999999");
    EXPECT_LE(zone.size(), 79u);
    // A server's says how far from the fit it was, below it as above.
    EXPECT_EQ(left_out_text({253402300799, 999999999}, off, -3.0, true),
              "Left out: 5.000 s from where the fit puts the clock; to fit it: kronlog "
              "--include 253402300799.999999999");
    // Seventy characters from column 10 end at column 79.
    EXPECT_LT(before_mark_text().size(), 71u) << "from column 10, short of the last cell";
}

// Where the fit puts the clock now, rounded (the bound up and never to nothing), and, for a rate
// beyond its bound, how long until it is a second further off or nearer.
TEST(Words, TheEstimateNowSaysWhereAndHowSoonASecondMore) {
    // The second sentence gives the time for one second of drift: 1 / 0.0000016075 = 622,084 s,
    // 7.2 days, or 5.6 hours at 50 ppm. It says "more" when rate and offset have the same sign,
    // "less" when they differ, and "off" when the offset shows as zero.
    const struct {
        const char* what;
        double offset, bound, ppm, ppm_bound;
        const char* text;
    } cases[] = {
        {"ahead and gaining", 5.4349, 0.0151, 1.6075, 0.04,
         "Now about 5.43 s ahead +- 0.02 s; 1 s more in 7.2 d."},
        {"rounded, not cut", 1.919999999, 0.004, 50, 1,
         "Now about 1.92 s ahead +- 0.01 s; 1 s more in 5.6 h."},
        {"behind and losing", -2.5, 0.1, -11.574, 1,
         "Now about 2.50 s behind +- 0.10 s; 1 s more in 1.0 d."},
        {"ahead but losing", 2.5, 0.1, -11.574, 1,
         "Now about 2.50 s ahead +- 0.10 s; 1 s less in 1.0 d."},
        {"about right: no -0", -0.004, 0.01, 11.574, 1,
         "Now about right +- 0.01 s; 1 s off in 1.0 d."},
        {"no drift at all", 3, 0.01, 0, 0, "Now about 3.00 s ahead +- 0.01 s."},
        // Two measurements after a mark, a rate of 1e-18 ppm would give a second more in some
        // 10^19 years.
        {"a rate well within its bound", 0.3, 0.14, 1e-18, 0.5,
         "Now about 0.30 s ahead +- 0.14 s; the drift is within its bound."},
        {"a rate just within its bound", -4.37, 0.26, -1.6, 1.6,
         "Now about 4.37 s behind +- 0.26 s; the drift is within its bound."},
        {"a bound too small for hundredths, never 0", 1.5, 1e-7, 1.5, 0.01,
         "Now about 1.50 s ahead +- 0.01 s; 1 s more in 7.7 d."},
    };
    // A rate equal to its bound, 1.6 against 1.6, still counts as within it, and no time is given;
    // a rate and bound both of zero drop the second sentence.
    for (const auto& c : cases)
        EXPECT_EQ(now_text(c.offset, c.bound, c.ppm, c.ppm_bound), c.text) << c.what;
}

struct correction_text_case {
    correction c;
    const char* text;
};

TEST(Words, Row23GivesTheCommandOrWhyThereIsNone) {
    // The fourth field gives the reason for a withheld correction; the other statuses leave it
    // out, and their text names no such reason.
    const correction_text_case cases[] = {
        {{correction_status::ok, 9999, 2912913}, "To correct: adjtimex --tick 9999 --frequency 2912913"},
        {{correction_status::beyond, 0, 0},
         "To correct: beyond the kernel's reach (tick 9000 to 11000)."},
        {{correction_status::unknown, 0, 0},
         "To correct: the kernel's tick and frequency could not be read."},
        {{correction_status::withheld, 0, 0, withholding::restarted},
         "No correction: the machine restarted since the mark; mark again."},
        {{correction_status::withheld, 0, 0, withholding::slept},
         "No correction: the machine slept since the mark; mark again."},
        {{correction_status::withheld, 0, 0, withholding::correction_changed},
         "No correction: the kernel's correction changed since the mark; mark again."},
        {{correction_status::withheld, 0, 0, withholding::reference_doubted},
         "No correction: the reference looks mistyped."},
        {{correction_status::withheld, 0, 0, withholding::within_error},
         "No correction yet: the rate is within its error; measure again later."},
    };
    for (const correction_text_case& c : cases)
        EXPECT_EQ(correction_text(c.c, 100), c.text);
}

TEST(Words, Row24FitsWithEveryFindingAtItsLargest) {
    // The four checks take c through each pairing of an unknown boot and a steered clock, with the
    // other three findings left set, so the order of the changes to c matters.
    clock_checks c{};
    c.available = true;
    c.boot_unknown = true;
    c.stepped = c.slept = c.correction_changed = c.synchronised = true;
    // These are nanoseconds, not the hundredths of the rows above: 2^63 ns is 9,223,372,037 s, or
    // 106752.0 days.
    c.step = least;
    c.sleep = most;
    const std::string text = checks_text(c);
    EXPECT_LE(text.size(), 80u) << text;
    EXPECT_EQ(text, "No boot id; clock steered by a time service since the mark; and more.");
    // Steering takes the room of the figures: the other findings are named without their sizes,
    // and with an unknown boot as well they shrink to "and more".
    c.boot_unknown = false;
    EXPECT_EQ(checks_text(c),
              "Clock steered by a time service since the mark; also set, slept, new tick/freq.");
    c.synchronised = false;
    EXPECT_EQ(checks_text(c),
              "Since the mark: set -106752.0 d, slept 106752.0 d, new tick/freq.");
    c.boot_unknown = true;
    EXPECT_EQ(checks_text(c),
              "No boot id; since the mark: set -106752.0 d, slept 106752.0 d, new tick/freq.");
}

TEST(Words, TheMenusMarkLineNamesTheMarkAndItsAge) {
    // The record's fields run hour, minute, second, hundredth, month, day, year, so this is noon
    // on 1 March 1990.
    const mark_read ok{mark_status::ok, 0, {12, 0, 0, 0, 3, 1, 1990}};
    // Told as every span is, to the nearest minute.
    EXPECT_EQ(mark_age_text(ok, 40 * 86400 + 3569, "/home/me"),
              "Mark: 3-1-1990 12:00:00.00, 40 d 0 h 59 min ago.");
    // 59 min 59 s rounds to 60 minutes, which must carry into the hour and not read "0 h 60 min";
    // 59 min 29 s above stays at 59.
    EXPECT_EQ(mark_age_text(ok, 40 * 86400 + 3599, "/home/me"),
              "Mark: 3-1-1990 12:00:00.00, 40 d 1 h 0 min ago.");
    EXPECT_EQ(mark_age_text(ok, -(2 * 3600), "/home/me"),
              "Mark: 3-1-1990 12:00:00.00, 0 d 2 h 0 min from now.");
    // 1095 days over 365.25 is 2.998, shown as 3.00.
    EXPECT_EQ(mark_age_text(ok, 3 * 365 * 86400, "/home/me"),
              "Mark: 3-1-1990 12:00:00.00, 3.00 years ago.");
    EXPECT_EQ(mark_age_text({mark_status::missing, 0, {}}, 0, "/home/me"),
              "No mark yet in /home/me.");
    EXPECT_EQ(mark_age_text({mark_status::damaged, 0, {}}, 0, "/home/me"),
              "kronlog.dat in /home/me holds no usable mark.");
    // 206 characters, well past a row on their own, so either text must shorten the directory to
    // fit.
    const std::string deep = "/" + std::string(200, 'd') + "/here";
    for (const mark_status s : {mark_status::missing, mark_status::damaged}) {
        const std::string text = mark_age_text({s, 0, {}}, 0, deep);
        EXPECT_LE(text.size(), 80u) << text;
        EXPECT_NE(text.find("...ddd"), std::string::npos) << "the path's start is given up";
        EXPECT_NE(text.find("d/here"), std::string::npos) << "the path's end is kept";
    }
    const mark_read widest{mark_status::ok, 0, {23, 59, 59, 99, 12, 31, 9999}};
    EXPECT_LE(mark_age_text(widest, most, "/").size(), 80u);
    EXPECT_LE(mark_age_text(widest, least, "/").size(), 80u);
}

// A log that refuses a line is told for the same reason on the screen and on the command line;
// a line that could not be read back is told as such, not by the errno that carries it.
TEST(Words, TheLogsRefusalIsToldAlikeOnTheScreenAndTheCommandLine) {
    // ENOSPC and EIO pass on the system's own words. The other three have words of their own, as
    // "Value too large" or "Message too long" would say nothing of the log's line.
    const struct {
        int err;
        const char* screen;
        const char* command_line;
    } cases[] = {
        {ENOSPC, "kronlog.log: No space left on device.",
         "cannot write kronlog.log: No space left on device"},
        {EIO, "kronlog.log: Input/output error.", "cannot write kronlog.log: Input/output error"},
        {EOVERFLOW, "kronlog.log: a figure too large to be read back.",
         "cannot write kronlog.log: a figure too large to be read back"},
        {EMSGSIZE, "kronlog.log: a line too long to be read back.",
         "cannot write kronlog.log: a line too long to be read back"},
        {ELOOP, "kronlog.log is a symbolic link.",
         "cannot write kronlog.log: it is a symbolic link"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_write_problem(c.err), c.screen);
        EXPECT_EQ(log_write_failure(c.err), c.command_line);
    }
}


// Each problem of the mark file in the words of each place that tells it: the menu's line and the
// dialogue name the directory, the command line the file.
TEST(Words, AMarkFileProblemIsToldByTheMenuTheDialogueAndTheCommandLine) {
    // A usable mark has no problem, and each voice then gives an empty text.
    const struct {
        mark_read read;
        const char* menu;
        const char* dialogue;
        const char* command_line;
    } cases[] = {
        {{mark_status::ok, 0, {}}, "", "", ""},
        {{mark_status::missing, 0, {}}, "No mark yet in /home/me.",
         "There is no mark yet in /home/me.",
         "there is no mark yet (kronlog.dat): mark the time first"},
        {{mark_status::damaged, 0, {}}, "kronlog.dat in /home/me holds no usable mark.",
         "kronlog.dat in /home/me holds no usable mark.", "kronlog.dat holds no usable mark"},
        {{mark_status::unreadable, EACCES, {}}, "Cannot read kronlog.dat: Permission denied.",
         "Cannot read kronlog.dat: Permission denied.",
         "cannot read kronlog.dat: Permission denied"},
        // Only the dialogue, which has the room, tells a link apart.
        {{mark_status::unreadable, ELOOP, {}},
         "Cannot read kronlog.dat: Too many levels of symbolic links.",
         "kronlog.dat is a symbolic link: not read.",
         "cannot read kronlog.dat: Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mark_problem(c.read, voice::menu, "/home/me"), c.menu);
        EXPECT_EQ(mark_problem(c.read, voice::dialogue, "/home/me"), c.dialogue);
        // No directory is passed, since the command line's words name the file alone.
        EXPECT_EQ(mark_problem(c.read, voice::command_line), c.command_line);
    }
    // The dialogue's notices keep to the room their row leaves beside the directory.
    const std::string deep = "/" + std::string(200, 'd') + "/here";
    // Checked for equality, so the directory uses all its room: 25 characters of words and 45 of
    // path make 70 here, 37 and 37 make 74 below.
    EXPECT_EQ(mark_problem({mark_status::missing, 0, {}}, voice::dialogue, deep).size(),
              std::string("There is no mark yet in .").size() + 45);
    EXPECT_EQ(mark_problem({mark_status::damaged, 0, {}}, voice::dialogue, deep).size(),
              std::string("kronlog.dat in  holds no usable mark.").size() + 37);
}

// A mark not written because the old one could not be kept, and what became of the old one when
// it could: the clauses the menu, --mark and --restore-mark build their lines of.
// A metrics file not written names the file and what stands in its place, or the system's words.
TEST(Words, AMetricsFileNotWrittenIsToldWithWhatStandsInItsPlace) {
    // For a metrics file EINVAL stands for something other than a regular file, and is told so in
    // place of the system's "Invalid argument".
    EXPECT_EQ(metrics_write_failure("out/k.prom", EINVAL),
              "cannot write out/k.prom: it is not a regular file");
    EXPECT_EQ(metrics_write_failure("k.prom", ELOOP), "cannot write k.prom: it is a symbolic link");
    EXPECT_EQ(metrics_write_failure("k.prom", EACCES), "cannot write k.prom: Permission denied");
    // A newline in the name is written as the four characters \x0a, which keeps the message on one
    // line.
    EXPECT_EQ(metrics_write_failure("a\nb", EACCES), "cannot write a\\x0ab: Permission denied");
}

TEST(Words, TheOldMarkIsToldAsKeptOrAsWhyItCouldNotBe) {
    // A row fills either the failure columns or the last one, and not both: an old mark that could
    // not be kept has no replacement to tell, and one that was kept or was a link has no failure
    // to tell.
    const struct {
        previous_mark previous;
        const char* marking;
        const char* restoring;
        const char* replaced;
    } cases[] = {
        {previous_mark::none, "", "", ""},
        {previous_mark::kept, "", "", "; the old mark is kept as kronlog.dat~"},
        {previous_mark::link, "", "", "; the link kronlog.dat is replaced"},
        {previous_mark::unreadable, "kronlog.dat cannot be read to keep its mark",
         "the mark there cannot be read to keep it", ""},
        {previous_mark::not_kept, "the old mark cannot be kept as kronlog.dat~",
         "the mark there cannot be kept as kronlog.dat~", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mark_not_kept(c.previous, false), c.marking);
        EXPECT_EQ(mark_not_kept(c.previous, true), c.restoring);
        EXPECT_EQ(replaced_mark_clause(c.previous), c.replaced);
    }
    EXPECT_EQ(mark_not_written(ENOSPC, voice::dialogue),
              "The mark was not written: kronlog.dat: No space left on device.");
    EXPECT_EQ(mark_not_written(ENOSPC, voice::command_line),
              "the mark was not written: kronlog.dat: No space left on device");
}

TEST(Words, ADateAndTimeIsMonthDayYearWithTwoDigitsOfEachTimeField) {
    // Seven hundredths must read .07; without the padding .7 would be seventy.
    EXPECT_EQ(date_time_text(moment{12, 0, 5, 7, 3, 1, 1990}), "3-1-1990 12:00:05.07");
    EXPECT_EQ(date_time_text(mark_record{9, 30, 0, 50, 12, 31, 9999}), "12-31-9999 09:30:00.50");
    EXPECT_EQ(marked_text(mark_record{0, 0, 0, 0, 1, 1, 1}), "Marked 1-1-1 00:00:00.00");
    // A damaged line's fields are told as they stand, within the room the text is given.
    constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
    // -2147483648 has 11 characters; seven of them and the 6 separators, two hyphens, a space, two
    // colons and a point, make 83, which date_time_most must hold.
    const moment widest{low, low, low, low, low, low, low};
    EXPECT_EQ(date_time_text(widest).size(), 7 * 11 + 6u);
    EXPECT_LE(date_time_text(widest).size(), date_time_most);
    char row[date_time_most];
    const char* end = put_date_time_seconds(row, {7, 5, 9, 99, 4, 10, 1990});
    // The string is made from the row's start and the returned end, so it needs no terminating
    // null. The 99 hundredths are dropped, not rounded: the second stays 09.
    EXPECT_EQ(std::string(static_cast<const char*>(row), end), "4-10-1990 07:05:09");
    // Padding to two places counts the minus: -1 and -5 already fill them.
    EXPECT_EQ(date_time_text(moment{-1, 0, 0, -5, 3, 1, 1990}), "3-1-1990 -1:00:00.-5");
}

// --ntp's offset: to the tenth of a millisecond, so that only a clock within 0.05 ms agrees; the
// bound rounded up; as a sentence of its own or as a clause of --mark's line.
TEST(Words, TheServersOffsetIsToldToATenthOfAMillisecond) {
    // The offset goes to the nearest 0.0001 s and the bound up to the next: 0.00006 shows as
    // 0.0001 ahead, while 0.00031 becomes 0.0004. An offset smaller than its bound, 0.0003 against
    // 0.0004, is still told as ahead. The singular goes by the number of queries, so 0 of 1 is
    // "reply".
    const struct {
        double ahead, bound;
        int replies, queries;
        const char* sentence;
    } cases[] = {
        {2.0043, 0.00031, 8, 8, "The clock is 2.0043 s ahead of h, +- 0.0004 s (8 of 8 replies)."},
        {0.0003, 0.0004, 8, 8, "The clock is 0.0003 s ahead of h, +- 0.0004 s (8 of 8 replies)."},
        {-0.0003, 0.0001, 3, 4, "The clock is 0.0003 s behind h, +- 0.0001 s (3 of 4 replies)."},
        {0.00004, 0.00001, 1, 1, "The clock agrees with h, +- 0.0001 s (1 of 1 reply)."},
        {-0.00004, 0.00001, 0, 1, "The clock agrees with h, +- 0.0001 s (0 of 1 reply)."},
        {0.00006, 0.00005, 2, 2, "The clock is 0.0001 s ahead of h, +- 0.0001 s (2 of 2 replies)."},
    };
    for (const auto& c : cases) {
        const std::string sentence =
            network_offset_text(c.ahead, c.bound, c.replies, c.queries, "h", false);
        EXPECT_EQ(sentence, c.sentence);
        // The clause must be the same words with a small first letter and no final period, so it
        // is made from the sentence and not listed twice.
        std::string clause = c.sentence;
        clause[0] = 't';
        clause.pop_back();
        EXPECT_EQ(network_offset_text(c.ahead, c.bound, c.replies, c.queries, "h", true), clause);
    }
    // The literal is split because a hex escape takes every hex digit after it, and \x1bb would be
    // one character. The escape byte in the name is told as \x1b.
    EXPECT_EQ(network_offset_text(1, 0.0001, 1, 1, "a\x1b" "b", false),
              "The clock is 1.0000 s ahead of a\\x1bb, +- 0.0001 s (1 of 1 reply).");
}

TEST(Words, TheTimeSinceTheMarkIsRoundedToTheMinuteBeforeOrAfterIt) {
    const mark_record mark{12, 0, 0, 0, 3, 1, 1990};
    // Here elapsed is in seconds, not hundredths. Rounding comes before the split into units: 1 h
    // 59 min 40 s past the day is 120 minutes, so 2 h 0 min; 30.0 s goes up to a minute and 29.9 s
    // down to none.
    const struct {
        double elapsed;
        const char* text;
    } cases[] = {
        {40 * 86400.0, "40 d 0 h 0 min after the mark of 3-1-1990 12:00:00.00."},
        {29.9, "0 d 0 h 0 min after the mark of 3-1-1990 12:00:00.00."},
        {30.0, "0 d 0 h 1 min after the mark of 3-1-1990 12:00:00.00."},
        {86400.0 + 3600 + 59 * 60 + 40, "1 d 2 h 0 min after the mark of 3-1-1990 12:00:00.00."},
        {-3600.0, "0 d 1 h 0 min before the mark of 3-1-1990 12:00:00.00."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(since_mark_text(c.elapsed, mark), c.text) << c.elapsed;
}

}  // namespace
}  // namespace kronlog
