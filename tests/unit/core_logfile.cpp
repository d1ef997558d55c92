// The log's lines: a mark line written and read back, the lines a reader must pass over, which
// mark line a measurement takes, and what a measure line holds.
#include <gtest/gtest.h>

#include <sys/timex.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/logfile.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

// The tests that cut or damage this text lean on its layout: single spaces, the event word "mark"
// in the first four characters and status as the last field. So substr(5) starts at "mark=14" and
// substr(4) keeps the space before it. A change of layout here has to be carried through to those
// cuts.
const std::string example_line =
    "mark mark=14,5,9,37,7,3,1990 utc=647013909.375000000 "
    "boot=189af3ad-b327-4285-ab77-24da558ce6a5 rt-boot=647013000123456789 boot-mono=0 "
    "tick=10000 freq=0 hz=100 status=0x40";

// The order is hour, minute, second, hundredths, month, day, year, so this is 14:05:09.37 on 3
// July 1990. The utc of example_line, 647013909, is that same second read as UTC.
constexpr mark_record example_mark{14, 5, 9, 37, 7, 3, 1990};
// The values stand in the order boot, rt_boot, boot_mono, tick, freq, hz, status, synchronised.
// STA_UNSYNC is the 0x40 that example_line ends with, and the false at the end has to agree with
// it, because a line read back takes synchronised from the status bits.
const clock_state example_state{"189af3ad-b327-4285-ab77-24da558ce6a5",
                                647013000123456789,
                                0,
                                10000,
                                0,
                                100,
                                STA_UNSYNC,
                                false};

// The value of field key in a log line, or nothing.
std::optional<std::string> field(std::string_view line, std::string_view key) {
    // The space in front keeps a key from being found at the end of a longer one: " boot=" does
    // not match inside " rt-boot=". It also means that the event word at the start of a line is
    // never taken for a field.
    const std::string look = " " + std::string(key) + "=";
    const auto at = line.find(look);
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto start = at + look.size();
    // For the last field find gives npos, and npos - start is still far more than what is left of
    // the line. substr cuts the count to the line's end, so the last field needs no case of its
    // own.
    return std::string(line.substr(start, line.find(' ', start) - start));
}

// The whole text is compared, so the order of the fields, the nine decimals of utc and the 0x
// before status are all held fixed. Logs already written depend on these staying readable.
TEST(CoreLogLine, MarkLineIsWrittenAsTheExampleShows) {
    EXPECT_EQ(format_mark_line(example_mark, {647013909, 375000000}, example_state), example_line);
}

TEST(CoreLogLine, MarkLineReadsBackWhatWasWritten) {
    // A reader that splits the log at LF alone would leave the CR on the line, so the same line
    // must read alike with and without it.
    for (const std::string& line : {example_line, example_line + "\r"}) {
        const auto m = parse_mark_line(line);
        ASSERT_TRUE(m) << line;
        EXPECT_EQ(m->mark.th0, 14);
        EXPECT_EQ(m->mark.tm0, 5);
        EXPECT_EQ(m->mark.ts0, 9);
        EXPECT_EQ(m->mark.ths0, 37);
        EXPECT_EQ(m->mark.tmo0, 7);
        EXPECT_EQ(m->mark.td0, 3);
        EXPECT_EQ(m->mark.ty0, 1990);
        EXPECT_EQ(m->at.tv_sec, 647013909);
        EXPECT_EQ(m->at.tv_nsec, 375000000);
        EXPECT_EQ(m->state.boot, example_state.boot);
        EXPECT_EQ(m->state.rt_boot, example_state.rt_boot);
        EXPECT_EQ(m->state.boot_mono, 0);
        EXPECT_EQ(m->state.tick, 10000);
        EXPECT_EQ(m->state.freq, 0);
        EXPECT_EQ(m->state.hz, 100);
        EXPECT_EQ(m->state.status, 0x40);
        // The mark line has no field for this. It follows from status 0x40, the bit that says the
        // clock is not synchronised.
        EXPECT_FALSE(m->state.synchronised);
    }
}

// Both ends of the 64-bit range, a negative freq and an empty boot id go out and come back
// unchanged, so neither the writer nor the parser may pass these values through a narrower type or
// a double.
TEST(CoreLogLine, ExtremeAndUnknownValuesRoundTrip) {
    // STA_PLL and STA_NANO are set and STA_UNSYNC is not, which is why synchronised is true here
    // and must come back true.
    const clock_state s{"", INT64_MIN, INT64_MAX, 0, -32768000, 1000, STA_PLL | STA_NANO, true};
    const mark_record m{23, 59, 59, 99, 12, 31, 9999};
    // Seconds of -1 with 999999999 nanoseconds is the instant one nanosecond before 1970. The two
    // parts must come back as this same pair, not merged or with the sign moved to the fraction.
    const std::string line = format_mark_line(m, {-1, 999999999}, s);
    EXPECT_EQ(field(line, "boot"), "-") << "a boot id not read is written as -";
    const auto back = parse_mark_line(line);
    ASSERT_TRUE(back) << line;
    // The "-" in the line turns back into an empty string. An empty value, "boot=", is a damaged
    // line instead and is refused in DamagedLinesAreNotMarkLines.
    EXPECT_EQ(back->state.boot, "");
    EXPECT_EQ(back->state.rt_boot, INT64_MIN);
    EXPECT_EQ(back->state.boot_mono, INT64_MAX);
    EXPECT_EQ(back->state.freq, -32768000);
    EXPECT_EQ(back->state.status, STA_PLL | STA_NANO);
    EXPECT_TRUE(back->state.synchronised) << "taken from the status bits";
    EXPECT_EQ(back->at.tv_sec, -1);
    EXPECT_EQ(back->at.tv_nsec, 999999999);
    EXPECT_EQ(back->mark.ty0, 9999);
}

// An unknown key must not cost the reader the rest of the line, whether it stands at the end or
// before the known fields. This lets the format gain fields without making logs unreadable to a
// reader that does not know them.
TEST(CoreLogLine, FieldsAnotherVersionAddsArePassedOver) {
    const auto m = parse_mark_line(example_line + " later=whatever");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->state.tick, 10000);
    // substr(5) drops "mark ", so the line has two spaces after the event, an unknown field ahead
    // of the known ones and two spaces at the end. Runs of spaces separate fields just as one
    // does.
    EXPECT_TRUE(parse_mark_line("mark  flag=1 " + example_line.substr(5) + "  "));
    // A field without a key names none of the known ones.
    EXPECT_TRUE(parse_mark_line(example_line + " =orphan"));
}

// example_line with field key's whole "key=value" replaced by with.
std::string with_field(std::string_view key, std::string_view with) {
    // The replacement covers the key as well as the value, so a caller can damage or rename
    // either. The key has to be one that example_line holds.
    std::string line = example_line;
    const std::string look = " " + std::string(key) + "=";
    // The + 1 steps over the space that was searched for, so the space stays in the line and the
    // new text remains a word of its own.
    const auto at = line.find(look) + 1;
    const auto end = line.find(' ', at);
    // status is the last field and has no space after it, so there end is npos and the replacement
    // runs to the end of the line.
    line.replace(at, (end == std::string::npos ? line.size() : end) - at, with);
    return line;
}

TEST(CoreLogLine, DamagedLinesAreNotMarkLines) {
    // Each entry breaks one rule and leaves the rest of the line whole where it can, so a refusal
    // points at that rule. For example, utc needs exactly nine decimals, so eight and ten are both
    // refused; status needs its 0x and at least one digit, and the nine f digits of 0xfffffffff no
    // longer fit in 32 bits.
    const std::string cases[] = {
        "",
        "mark",
        "\r",
        "measure" + example_line.substr(4),
        "Mark" + example_line.substr(4),
        example_line.substr(0, example_line.size() / 2),
        example_line.substr(0, example_line.size() - 1) + "x",
        example_line + " tick=10000",  // a field twice: two lines run together
        example_line + example_line,
        example_line + " " + example_line,
        with_field("mark", "mark=14,5,9,37,7,3"),
        with_field("mark", "mark=14,5,9,37,7,3,1990,1"),
        with_field("mark", "mark=14,5,9,,7,3,1990"),
        with_field("mark", "mark=14,5,9,37,7,3,99999999999"),
        with_field("mark", "mark=+14,5,9,37,7,3,1990"),
        with_field("utc", "utc=647013909.37500000"),
        with_field("utc", "utc=647013909.3750000000"),
        with_field("utc", "utc=647013909"),
        with_field("utc", "utc=647013909.-37500000"),
        with_field("utc", "utc=x.375000000"),
        with_field("boot", "boot="),
        with_field("boot", "boot=a,b"),
        with_field("rt-boot", "rt-boot=1.5"),
        with_field("rt-boot", "rt-boot=99999999999999999999"),
        with_field("boot-mono", "boot-mono="),
        with_field("tick", "tick=10000us"),
        with_field("freq", "freq=0x0"),
        with_field("hz", "hz=-"),
        with_field("status", "status=40"),
        with_field("status", "status=0x"),
        with_field("status", "status=0xfffffffff"),
        with_field("tick", "tick"),
        with_field("tick", "=10000"),
        example_line + " stray",  // a word without "=" is no field, even one of no known key
        "mark stray" + example_line.substr(4),
    };
    // The line is printed on failure because the entries have no names.
    for (const std::string& line : cases)
        EXPECT_FALSE(parse_mark_line(line)) << line;
    // And each of the nine fields is needed.
    for (const char* key :
         {"mark", "utc", "boot", "rt-boot", "boot-mono", "tick", "freq", "hz", "status"})
        EXPECT_FALSE(parse_mark_line(with_field(key, "other=1"))) << "without " << key;
}

// The worked example: mark 12:00:00 on 1 March 1990, reference 12:00:00 on 10 April 1990, the
// clock reading 12:00:05.50 at the strike.
measurement worked_measurement() {
    // From 1 March to 10 April is 40 days, or 3456000 s, and the clock is 5.5 s ahead at the end.
    // That makes 5.5 / 3456000 = 1.591435 ppm, and 5.5 / 40 = 0.1375 s a day, the figures that the
    // measure line is later checked for.
    measurement m{};
    m.mark = {12, 0, 0, 0, 3, 1, 1990};
    m.reference = {12, 0, 0, 0, 4, 10, 1990};
    // 639748805 is 12:00:05 UTC on 10 April 1990. It must name the same instant as the reading on
    // the next line, or the line's "reading" and "clock" fields would disagree.
    m.at = {639748805, 500000000};
    m.reading = {12, 0, 5, 50, 4, 10, 1990};
    m.figures = compute_drift(m.mark, m.reference, m.reading);
    m.exact = test::rate_of(m.mark, m.reference, m.reading);
    m.ahead = 5.5;
    m.elapsed = 3456000;
    // The last three arguments are the tick, freq and hz of example_state. One step of tick at 100
    // Hz is worth 100 ppm, so a rate of 1.591435 ppm leaves tick at 10000 and goes into freq
    // alone: -1.591435 * 65536 is about -104296.
    m.fix = compute_correction(m.exact.ppm, 10000, 0, 100);
    m.state = example_state;
    // A state compared with itself shows no change, which is logged as checks "none" with step and
    // slept "0".
    m.checks = compare_states(example_state, example_state);
    return m;
}

// The rate's bound is logged rounded up, as it is shown, so that years of measurements never log
// a bound of 0.
TEST(CoreLogLine, TheRatesBoundIsLoggedRoundedUp) {
    measurement m = worked_measurement();
    // With six decimals, 2.4e-9 would round to 0 and 0.0409201 to 0.040920 if taken to the
    // nearest. Rounded up they give 0.000001 and 0.040921, while 0.25 is exact and must not be
    // pushed up a step.
    for (const auto& [bound, logged] : {std::pair{2.4e-9, "0.000001"}, std::pair{0.0409201, "0.040921"},
                                        std::pair{0.25, "0.250000"}}) {
        m.exact.bound = bound;
        // A missing field turns into an empty string, which matches none of the expected values,
        // so the test fails with a message and does not read an empty optional.
        EXPECT_EQ(field_value(format_measure_line(m), "bound").value_or(""), logged) << bound;
    }
}

TEST(CoreLogLine, MeasureLineHoldsTheReadingTheFiguresAndTheState) {
    const std::string line = format_measure_line(worked_measurement());
    EXPECT_TRUE(line.starts_with("measure ")) << line;
    // The formatted text holds no line break of its own; a break inside it would split one
    // measurement into two lines when the log is read.
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The values are compared as text, so the number of decimals counts too: times carry nine,
    // rates and drift figures six. Expected values follow from worked_measurement and have to be
    // worked out again if that changes.
    const std::pair<const char*, const char*> expect[] = {
        {"mark", "12,0,0,0,3,1,1990"},
        {"source", "key"},
        {"reference", "12,0,0,0,4,10,1990"},
        {"reading", "639748805.500000000"},
        {"clock", "12,0,5,50,4,10,1990"},
        {"ahead", "5.500000000"},
        {"elapsed", "3456000.000000000"},
        {"ppm", "1.591435"},
        {"bound", "0.040921"},
        {"act", "164062.250000"},
        {"acd", "0.137500"},
        {"acm", "5.500000"},
        {"correction", "10000,-104296"},
        {"checks", "none"},
        {"step", "0"},
        {"slept", "0"},
        {"sync", "no"},
        {"boot", "189af3ad-b327-4285-ab77-24da558ce6a5"},
        {"rt-boot", "647013000123456789"},
        {"boot-mono", "0"},
        {"tick", "10000"},
        {"freq", "0"},
        {"hz", "100"},
        {"status", "0x40"},
    };
    for (const auto& [key, value] : expect)
        EXPECT_EQ(field(line, key), value) << key << " in " << line;
    // Both kinds of line carry mark, boot, tick and other keys in common, so a measure line must
    // not pass for a mark that a later measurement could take.
    EXPECT_FALSE(parse_mark_line(line)) << "a measure line is not a mark line";
    // Only a doubted measurement says so; a line without the field is not doubted.
    EXPECT_FALSE(field(line, "doubted"));
    const auto back = parse_measure_line(line);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->doubted);
    // The same measurement with only the flag changed, so the field "doubted=yes" can have no
    // other cause.
    measurement doubted = worked_measurement();
    doubted.doubted = true;
    const std::string doubted_line = format_measure_line(doubted);
    EXPECT_EQ(field(doubted_line, "doubted"), "yes");
    const auto doubted_back = parse_measure_line(doubted_line);
    ASSERT_TRUE(doubted_back);
    EXPECT_TRUE(doubted_back->doubted);
}

TEST(CoreLogLine, MeasureLineMarksWhatIsNotKnown) {
    // Starting from the worked example leaves m.fix filled in with a valid correction. The line
    // must still show "-" for it, so the writer has to go by the missing rate and not by what fix
    // happens to hold.
    measurement m = worked_measurement();
    // The reference a second before the mark: no figures, no rate, no correction.
    m.reference = {11, 59, 59, 0, 3, 1, 1990};
    m.reading = {11, 59, 58, 7, 3, 1, 1990};
    // This is 11:59:58.07 UTC on 1 March 1990. The clock is 0.93 s behind the reference of
    // 11:59:59, and the reference is 1 s before the mark, hence ahead -0.93 and elapsed -1.
    m.at = {636292798, 70000000};
    m.figures = compute_drift(m.mark, m.reference, m.reading);
    m.exact = test::rate_of(m.mark, m.reference, m.reading);
    m.ahead = -0.93;
    m.elapsed = -1;
    // With no state from the time of the mark there is nothing to compare, so checks reads
    // "unavailable" and both step and slept are unknown, not 0.
    m.checks = compare_states(std::nullopt, example_state);
    const std::string line = format_measure_line(m);
    for (const char* key : {"ppm", "bound", "act", "acd", "acm", "correction", "step", "slept"})
        EXPECT_EQ(field(line, key), "-") << key << " in " << line;
    EXPECT_EQ(field(line, "ahead"), "-0.930000000");
    EXPECT_EQ(field(line, "elapsed"), "-1.000000000");
    EXPECT_EQ(field(line, "checks"), "unavailable");
    // The fraction is padded to nine digits. Without the zeros in front, 70000000 ns would be
    // written as .70000000 and read as 0.7 s.
    EXPECT_EQ(field(line, "reading"), "636292798.070000000");

    m = worked_measurement();
    // Two differences are made at once, another boot id and another freq, to show that checks
    // lists both, separated by a comma.
    clock_state now = example_state;
    now.boot = "another";
    now.freq = 5;
    // Only now is changed, and m.state stays example_state, which is not synchronised. The "yes"
    // expected below therefore has to come through m.checks.
    now.synchronised = true;
    m.checks = compare_states(example_state, now);
    // A rate of 1e9 ppm is more than the clock's tick and freq can make up for, so the field says
    // "beyond" in place of a pair of numbers.
    m.fix = compute_correction(1e9, 10000, 0, 100);
    const std::string restarted = format_measure_line(m);
    EXPECT_EQ(field(restarted, "checks"), "restart,correction");
    // After a restart, the step since the mark cannot be told, although a state was there to
    // compare with.
    EXPECT_EQ(field(restarted, "step"), "-");
    EXPECT_EQ(field(restarted, "sync"), "yes");
    EXPECT_EQ(field(restarted, "correction"), "beyond");
}

// A figure that rounds to zero in the decimals it is written with is written as zero, never
// "-0.000000": read back, a minus of nothing would say the clock was behind.
TEST(CoreLogLine, AFigureThatRoundsToZeroHasNoMinus) {
    measurement key = worked_measurement();
    network_measurement net{};
    net.mark = key.mark;
    net.host = "pool.example";
    net.server = "127.0.0.1:123";
    net.state = example_state;
    // The two kinds of line round at different places, so one value can keep its minus in one and
    // lose it in the other: -4e-7 is -0.000000400 with nine decimals and 0.000000 with six. -6e-7
    // rounds to -0.000001, which shows that a real minus is kept. -0.0 is negative by its sign bit
    // alone.
    const struct {
        double x;
        const char* key_figure;  // with 9 decimals
        const char* net_figure;  // with 6
    } cases[] = {
        {-4e-10, "0.000000000", "0.000000"},
        {-4e-7, "-0.000000400", "0.000000"},
        {-6e-7, "-0.000000600", "-0.000001"},
        {-0.0, "0.000000000", "0.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        key.ahead = key.elapsed = c.x;
        net.ahead = net.elapsed = c.x;
        const std::string k = format_measure_line(key);
        const std::string n = format_network_measure_line(net);
        EXPECT_EQ(field(k, "ahead"), c.key_figure);
        EXPECT_EQ(field(k, "elapsed"), c.key_figure);
        EXPECT_EQ(field(n, "ahead"), c.net_figure);
        EXPECT_EQ(field(n, "elapsed"), c.net_figure);
    }
}

// Every kind of measure line, written with the extremes kronlog may give it, reads back equal:
// a line that did not would drop its measurement from every fit without a word.
TEST(CoreLogLine, MeasureLinesWithExtremeFiguresReadBackEqual) {
    struct round_trip {
        const char* what;
        std::string line;
        mark_record mark;
        moment reference;
        timespec reading;
        double ahead, elapsed, error;
    };
    // The mark is the first day of year 1 and the reference the last second of year 9999, which is
    // 253402300799 in seconds since 1970.
    measurement wide = worked_measurement();
    wide.mark = {0, 0, 0, 0, 1, 1, 1};
    wide.reference = {23, 59, 59, 0, 12, 31, 9999};
    wide.reading = {23, 59, 59, 99, 12, 31, 9999};
    wide.at = {253402300799, 990000000};
    wide.figures = compute_drift(wide.mark, wide.reference, wide.reading);
    wide.exact = test::rate_of(wide.mark, wide.reference, wide.reading);
    // Ten thousand years from the mark, the clock a century ahead.
    wide.exact.elapsed = 31556925900000;
    // The figures in exact count hundredths of a second and those below count seconds:
    // 315569259900 here is the 3155692599.0 s given to wide.ahead. All are set by hand, since the
    // reading above is within a second of its reference.
    wide.exact.ahead = 315569259900;
    wide.ahead = 3155692599.0;
    wide.elapsed = 315569259000.0;
    network_measurement far{};
    far.mark = {23, 59, 59, 99, 12, 31, 9999};
    far.host = "pool.example:123";
    far.server = "[::1]:123";
    // This is the first second of year 1, with a nanosecond added so that a fraction next to a
    // large negative number of seconds is tried as well.
    far.at = {-62135596800, 1};
    far.reference = {0, 0, 0, 0, 1, 1, 1};
    far.ahead = -315569259.123456;
    far.elapsed = -315569259999.5;
    // Just under 10^12 s, past which the reader refuses a figure.
    far.error = 999999999999.0;
    far.delay = 0.000000001;
    far.state = example_state;
    network_measurement near = far;
    // A bound of 0 makes a network line unreadable, so the smallest bound must be written with
    // enough decimals not to become 0.
    near.error = 1e-9;
    const round_trip cases[] = {
        {"a key press over ten thousand years", format_measure_line(wide), wide.mark,
         wide.reference, wide.at, 3155692599.0, 315569259000.0, key_press_error},
        {"a server's time before the mark, the largest bound", format_network_measure_line(far),
         far.mark, far.reference, far.at, far.ahead, far.elapsed, far.error},
        {"the least bound", format_network_measure_line(near), near.mark, near.reference,
         near.at, near.ahead, near.elapsed, 1e-9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto back = parse_measure_line(c.line);
        ASSERT_TRUE(back) << c.line;
        EXPECT_EQ(back->mark, c.mark);
        EXPECT_EQ(back->reference, c.reference);
        EXPECT_EQ(back->reading.tv_sec, c.reading.tv_sec);
        EXPECT_EQ(back->reading.tv_nsec, c.reading.tv_nsec);
        // Network lines write ahead and elapsed with six decimals, so up to 1e-6 may be lost; the
        // instants above are whole numbers and must match exactly.
        EXPECT_NEAR(back->ahead, c.ahead, 1e-6);
        EXPECT_NEAR(back->elapsed, c.elapsed, 1e-6);
        // The tolerance grows with the value. A fixed 1e-6 would accept 0 in place of the least
        // bound of 1e-9.
        EXPECT_NEAR(back->error, c.error, c.error * 1e-12);
        EXPECT_EQ(back->state.rt_boot, example_state.rt_boot);
    }
    // The mark line of the widest mark and instant reads back too.
    const auto mark = parse_mark_line(format_mark_line(far.mark, far.at, example_state));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->mark, far.mark);
    EXPECT_EQ(mark->at.tv_sec, far.at.tv_sec);
}


// The parser judges the form and the range of an int, not the calendar: an hour of 123456789 and a
// year of -1990 are read. Zeros in front do not count towards overflow, however many there are,
// while 2147483648 is one too many and is refused. A plus sign, a space or a missing, extra or
// empty number refuses the whole text.
TEST(CoreLogLine, SevenNumbersAreReadOrRefusedWhole) {
    struct numbers_case {
        const char* text;
        std::optional<mark_record> read;
    };
    const numbers_case cases[] = {
        {"14,5,9,37,7,3,1990", mark_record{14, 5, 9, 37, 7, 3, 1990}},
        {"0,0,0,0,1,1,1", mark_record{0, 0, 0, 0, 1, 1, 1}},
        {"-1,5,9,37,7,3,-1990", mark_record{-1, 5, 9, 37, 7, 3, -1990}},
        {"01,005,9,37,7,3,0001990", mark_record{1, 5, 9, 37, 7, 3, 1990}},
        {"0000000001,5,9,37,7,3,0000000000001990", mark_record{1, 5, 9, 37, 7, 3, 1990}},
        {"123456789,5,9,37,7,3,999999999", mark_record{123456789, 5, 9, 37, 7, 3, 999999999}},
        {"2147483647,5,9,37,7,3,-2147483648",
         mark_record{2147483647, 5, 9, 37, 7, 3, -2147483648}},
        {"2147483648,5,9,37,7,3,1990", std::nullopt},
        {"14,5,9,37,7,3,9999999999", std::nullopt},
        {"+14,5,9,37,7,3,1990", std::nullopt},
        {"14,5,9,37,7,3,+1990", std::nullopt},
        {"14,5,9,37,7,3", std::nullopt},
        {"14,5,9,37,7,3,", std::nullopt},
        {"14,5,9,37,7,3,1990,1", std::nullopt},
        {"14,,9,37,7,3,1990", std::nullopt},
        {",5,9,37,7,3,1990", std::nullopt},
        {"14,5,9,37,7,3,1990 ", std::nullopt},
        {" 14,5,9,37,7,3,1990", std::nullopt},
        {"14,5,9,3x,7,3,1990", std::nullopt},
        {"14,5,9,37,7,3,19x0", std::nullopt},
        {"14;5;9;37;7;3;1990", std::nullopt},
        {"-,5,9,37,7,3,1990", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        mark_record m{};
        const bool read = parse_mark_numbers(c.text, m);
        EXPECT_EQ(read, c.read.has_value()) << c.text;
        // The values are compared only where both sides have one. A mismatch is reported by the
        // line before, and what m holds after a refusal is not checked.
        if (read && c.read) {
            EXPECT_EQ(m, *c.read) << c.text;
        }
    }
    mark_record m{};
    // A default string_view has a null pointer and length 0, unlike the "" in the table, which
    // points at a real string.
    EXPECT_FALSE(parse_mark_numbers(std::string_view{}, m));
}

// Whether two readings of a measure line hold the same.
void expect_same(const std::optional<logged_measure>& a, const logged_measure* b,
                 const std::string& line) {
    // ASSERT_EQ returns from this helper alone, which is enough to keep b from being read when it
    // is null; the caller goes on to its next line.
    ASSERT_EQ(a.has_value(), b != nullptr) << line;
    if (!a)
        return;
    EXPECT_EQ(a->mark, b->mark) << line;
    EXPECT_EQ(a->reference, b->reference) << line;
    EXPECT_EQ(a->reading.tv_sec, b->reading.tv_sec) << line;
    EXPECT_EQ(a->reading.tv_nsec, b->reading.tv_nsec) << line;
    // Figures are compared exactly, not within a tolerance, because both sides come from the same
    // text and a different way of reading it must still give the same double.
    EXPECT_EQ(a->ahead, b->ahead) << line;
    EXPECT_EQ(a->elapsed, b->elapsed) << line;
    EXPECT_EQ(a->error, b->error) << line;
    EXPECT_EQ(a->network, b->network) << line;
    EXPECT_EQ(a->authenticated, b->authenticated) << line;
    EXPECT_EQ(a->doubted, b->doubted) << line;
    EXPECT_EQ(a->state.boot, b->state.boot) << line;
    EXPECT_EQ(a->state.rt_boot, b->state.rt_boot) << line;
    EXPECT_EQ(a->state.boot_mono, b->state.boot_mono) << line;
    EXPECT_EQ(a->state.tick, b->state.tick) << line;
    EXPECT_EQ(a->state.freq, b->state.freq) << line;
    EXPECT_EQ(a->state.hz, b->state.hz) << line;
    EXPECT_EQ(a->state.status, b->state.status) << line;
    EXPECT_EQ(a->state.synchronised, b->state.synchronised) << line;
}

// One reader read line after line holds after each what a reading of that line alone holds,
// whatever the lines before held, however they failed.
TEST(CoreLogLine, AMeasureReaderReadsEachLineAsIfAlone) {
    const std::string line = format_measure_line(worked_measurement());
    // Gives the worked line with the value of one field changed and the key kept. The key must be
    // in the line.
    const auto with = [&](std::string_view key, std::string_view value) {
        const std::string look = " " + std::string(key) + "=";
        const auto start = line.find(look) + look.size();
        const auto end = line.find(' ', start);
        return line.substr(0, start) + std::string(value) +
               (end == std::string::npos ? "" : line.substr(end));
    };
    const std::string other_mark = with("mark", "13,1,2,3,4,5,1991");
    // The order matters. Good values surround a bad one, such as status 0x41, 0xzz, 0x41, so a
    // reader that kept something from the failed line, or took the third for already read, would
    // give a wrong answer on the line after it.
    const std::string lines[] = {
        line,
        line,
        other_mark,
        // The mark fails half read, then the bytes it held before come again.
        with("mark", "1,2,x,3,4,5,1991"),
        other_mark,
        with("mark", "13,1,2,3,4,5,1991,"),
        other_mark,
        with("status", "0x41"),
        with("status", "0xzz"),
        with("status", "0x41"),
        line,
        with("boot", "-"),
        with("boot", "not-a-boot-id"),
        with("boot", "-"),
        line,
        with("rt-boot", "12x"),
        line,
        // A line that fails on a later field once the mark and the state read.
        with("ahead", "five"),
        other_mark,
        // Without a field the reader holds, then with it again.
        line.substr(0, line.find(" tick=")) + line.substr(line.find(" freq=")),
        line,
        line + " tick=10000",
        line,
        "mark " + line.substr(8),
        other_mark,
        with("tick", "10001") + "\r",
        line,
    };
    // One reader serves the whole list. Made inside the loop, it would have nothing left over from
    // earlier lines and the test would show nothing.
    measure_reader reader;
    for (const std::string& l : lines) {
        const bool read = parse_measure_line(l, reader);
        // After a refused line reader.measure may be half filled, so a null pointer is passed for
        // it and only the refusal is compared.
        expect_same(parse_measure_line(l), read ? &reader.measure : nullptr, l);
    }
}

// A server's name goes into its line with every byte that could end the field or the line written
// as \xNN, and host_of_field takes it back byte for byte: the history names the server as --ntp
// was given it. What only looks like an escape is the name's own text.
TEST(CoreLogLine, TheServersNameComesBackFromItsLineAsGiven) {
    // The name "\x41", four characters long, is the hard case: written as it stands, it would come
    // back as "A". The literal "\xff\xfe" is closed before "bytes" because a C++ hex escape takes
    // every hex digit that follows, and b is one.
    for (const std::string& host :
         {std::string("pool.example:123"), std::string("back\\slash"), std::string("a b\tc"),
          std::string("\xff\xfe" "bytes"), std::string("caf\xc3\xa9"), std::string("\\x41"),
          std::string("x\\"), std::string("\\x4"), std::string("\\xzz"),
          std::string("a\r\nb")}) {
        SCOPED_TRACE(host);
        network_measurement n{};
        n.mark = example_mark;
        n.host = host;
        n.server = "127.0.0.1:123";
        n.at = {647013909, 0};
        n.reference = {14, 5, 9, 0, 7, 3, 1990};
        n.state = example_state;
        const std::string line = format_network_measure_line(n);
        const auto source = field_value(line, "source");
        ASSERT_TRUE(source);
        // A blank would end the field early and a CR or LF would end the line, so none of the four
        // may be left in the value.
        EXPECT_EQ(source->find_first_of(" \t\r\n"), std::string_view::npos);
        EXPECT_EQ(host_of_field(*source), "ntp:" + host);
    }
    // An escape takes exactly two hex digits, so the b after \x5C remains a letter. \x5C gives a
    // backslash and \x20 a space, and the capital C is read as a digit too.
    EXPECT_EQ(host_of_field("a\\x5Cb\\x20c"), "a\\b c");
}

}  // namespace
}  // namespace kronlog

namespace kronlog {
namespace {

// line with the value of field key replaced by value, or the field left out where value is
// nothing.
std::string with_value(const std::string& line, std::string_view key,
                       std::optional<std::string_view> value) {
    // The new value may hold spaces and so bring in further fields: "1.5 later=x" for ppm puts an
    // unknown field in the middle of the line. A key that is not in the line leaves the line as it
    // was.
    const std::string look = " " + std::string(key) + "=";
    const auto at = line.find(look);
    if (at == std::string::npos)
        return line;
    const auto end = line.find(' ', at + look.size());
    const std::string rest = end == std::string::npos ? "" : line.substr(end);
    // When the field is left out, the cut starts at the space in front of it, so the fields on
    // either side are still separated by one space.
    return value ? line.substr(0, at + look.size()) + std::string(*value) + rest
                 : line.substr(0, at) + rest;
}

// The reader takes a line laid out as kronlog writes it where its fields stand. Any line laid
// out otherwise, or with a value its reading there refuses, must still read as the line read
// alone reads: taken with the same figures, or refused.
TEST(CoreLogLine, AMeasureReaderReadsALineLaidOutOtherwiseAsALineAlone) {
    measurement doubted = worked_measurement();
    doubted.doubted = true;
    network_measurement n{};
    n.mark = worked_measurement().mark;
    n.host = "pool.example:123";
    n.server = "127.0.0.1:123";
    n.at = {639748805, 123456789};
    n.reference = {12, 0, 5, 37, 4, 10, 1990};
    n.ahead = -0.000123;
    // 40 days and 5.37 s, from the mark at 12:00:00 on 1 March to the reference at 12:00:05.37 on
    // 10 April.
    n.elapsed = 3456005.37;
    n.error = 0.000017996;
    n.delay = 0.000031;
    n.state = example_state;
    network_measurement doubted_n = n;
    doubted_n.doubted = true;
    network_measurement nts = doubted_n;
    nts.authenticated = true;
    const std::string key = format_measure_line(worked_measurement());
    const std::string net = format_network_measure_line(n);
    // read gives the expected answer by itself, so two readers that are wrong in the same way are
    // still caught. One answer may surprise: a line cut in its last value is read, since 0x40
    // without its last digit is 0x4, a valid status. Text cut there cannot be told from a whole
    // line.
    const struct {
        const char* what;
        std::string line;
        bool read;  // as the line alone reads
    } cases[] = {
        {"a key press", key, true},
        {"a doubted key press", format_measure_line(doubted), true},
        {"a network measurement", net, true},
        {"a doubted network measurement", format_network_measure_line(doubted_n), true},
        {"a measurement authenticated by NTS", format_network_measure_line(nts), true},
        {"an authentication of a later version",
         with_value(format_network_measure_line(nts), "auth", "other"), true},
        {"an empty authentication", with_value(format_network_measure_line(nts), "auth", ""),
         false},
        {"ended by CR", key + "\r", true},
        {"a space after the last field", key + " ", true},
        {"two spaces between fields", with_value(key, "ahead", "5.5 "), true},
        {"two spaces after the event", "measure  " + key.substr(8), true},
        {"two fields swapped",
         with_value(with_value(key, "reference", "12,0,0,0,4,10,1990 reading=639748805.5"),
                    "reading", std::nullopt),
         true},
        {"a field of a later version among them", with_value(key, "ppm", "1.5 later=x"), true},
        {"a field of a later version at the end", key + " later=x", true},
        {"the clock left out", with_value(key, "clock", std::nullopt), true},
        {"an error given to a key press", with_value(key, "ppm", "1 error=0.5"), true},
        {"doubted=no", with_value(key, "correction", "- doubted=no"), true},
        {"the source left out", with_value(key, "source", std::nullopt), true},
        {"a source of a later version", with_value(key, "source", "gps"), true},
        {"a network line without its server", with_value(net, "server", std::nullopt), true},
        {"a figure without decimals", with_value(key, "ahead", "5"), true},
        {"a figure ending on its point", with_value(key, "ahead", "5."), true},
        {"a figure starting on its point", with_value(key, "elapsed", ".5"), true},
        {"a figure of many decimals", with_value(key, "ahead", "5.50000000000000000000001"),
         true},
        {"minus zero", with_value(key, "ahead", "-0.000000000"), true},
        {"zeros before a number", with_value(key, "tick", "0000000000000000000010000"), true},
        {"the least rt-boot", with_value(key, "rt-boot", "-9223372036854775808"), true},
        {"a known field twice at the end", key + " tick=10000", false},
        {"a known field twice among them", with_value(key, "ppm", "1 ahead=5.5"), false},
        {"a word without =", with_value(key, "ppm", "1 stray"), false},
        {"doubted=maybe", with_value(key, "correction", "- doubted=maybe"), false},
        {"an empty source", with_value(key, "source", ""), false},
        {"a network line without its bound", with_value(net, "error", std::nullopt), false},
        {"a network line with no bound", with_value(net, "error", "0"), false},
        {"cut short", key.substr(0, key.find(" hz=")), false},
        {"cut in its last value", key.substr(0, key.size() - 1), true},
        {"no reading", with_value(key, "reading", std::nullopt), false},
        {"a reading of eight decimals", with_value(key, "reading", "639748805.50000000"), false},
        {"a reading with a minus after its point", with_value(key, "reading", "1.-50000000"),
         false},
        {"a figure with an exponent", with_value(key, "ahead", "5e0"), false},
        {"a figure with a plus", with_value(key, "ahead", "+5.5"), false},
        {"a figure past 10^12 s", with_value(key, "elapsed", "1000000000000.5"), false},
        {"rt-boot past 64 bits", with_value(key, "rt-boot", "9223372036854775808"), false},
        {"an empty tick", with_value(key, "tick", ""), false},
        {"a freq with a plus", with_value(key, "freq", "+1"), false},
        {"a status not in hex", with_value(key, "status", "64"), false},
        {"a boot id that could break a line", with_value(key, "boot", "a,b"), false},
        {"a mark of six numbers", with_value(key, "mark", "12,0,0,0,3,1"), false},
    };
    // Each after a line that reads, so that the reader holds a mark and a state, and after a
    // line of every figure the other lines leave out, which none of them may keep.
    const std::string full = format_network_measure_line(nts);
    // full carries a server's error, its authentication and a doubt, none of which a plain key
    // press line has. After it, a key press must come back without them, which shows any value the
    // reader failed to reset.
    for (const std::string* before : {&key, &full})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case gets a fresh reader that has read just the one line before, so a failure
            // depends on that pair of lines and not on the order of the table.
            measure_reader reader;
            ASSERT_TRUE(parse_measure_line(*before, reader));
            const auto alone = parse_measure_line(c.line);
            // First the line alone is held to the table, then the used reader is held to the line
            // alone. A failure here means the format's rules changed; a failure only in
            // expect_same means that the reader was led astray by the line before or by the
            // layout.
            EXPECT_EQ(alone.has_value(), c.read) << c.line;
            const bool read = parse_measure_line(c.line, reader);
            expect_same(alone, read ? &reader.measure : nullptr, c.line);
        }
}

}  // namespace
}  // namespace kronlog
