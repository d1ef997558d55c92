// The history's table, correction line and chart as --history prints them, from logs held in
// memory: each row within 80 columns with its figures apart, rounded and never "-0", and the
// chart's labels where its rows are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/chart.hpp"
#include "cli/history.hpp"
#include "core/history.hpp"
#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

const std::string state_at(long freq) {
    return " boot=unit-boot-0 rt-boot=0 boot-mono=0 tick=10000 freq=" + std::to_string(freq) +
           " hz=100 status=0x40";
}
const std::string state = state_at(0);
const long long mark_utc = 636292800;  // 3-1-1990 12:00:00 UTC, the mark below
const std::string mark_line = "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state;

// A measure line whose reference is after_hundredths after the mark, read as reading with the
// clock ahead by ahead; more adds fields (an NTP point's error and source).
std::string measure(long long after_hundredths, const std::string& reading,
                    const std::string& ahead, const std::string& more = "",
                    const std::string& s = state) {
    const std::time_t at = static_cast<std::time_t>(mark_utc + after_hundredths / 100);
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    char moment[64];
    std::snprintf(moment, sizeof moment, "%d,%d,%d,%lld,%d,%d,%d", tm.tm_hour, tm.tm_min,
                  tm.tm_sec, after_hundredths % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%lld.%02lld", after_hundredths / 100,
                  after_hundredths % 100);
    return std::string("measure mark=12,0,0,0,3,1,1990 reference=") + moment +
           " reading=" + reading + " clock=" + moment + " ahead=" + ahead + " elapsed=" +
           elapsed +
           " ppm=- bound=- act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" + s +
           more;
}

const std::string ntp = " error=0.000020 source=ntp:127.0.0.1";
constexpr long long day = 8640000;  // in hundredths

// The one stretch of the log lines, fitted.
stretch stretch_of(const std::vector<std::string>& lines) {
    history_builder h;
    for (const std::string& l : lines)
        add_line(h, l);
    EXPECT_EQ(h.open.size(), 1u);
    stretch s = h.open.begin()->second;
    finish_stretch(s, h);
    return s;
}

// What --history prints of the stretch of lines (with --csv where csv), as lines, at now.
std::vector<std::string> printed(const std::vector<std::string>& lines, bool csv = false,
                                 const timespec& now = {mark_utc + 86400 * 60, 0}) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    print_stretch(stretch_of(lines), {false, csv, false}, now, out);
    std::fclose(out);
    std::vector<std::string> v;
    std::istringstream in(std::string(text, size));
    std::free(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

struct row_case {
    const char* name;
    std::vector<std::string> lines;  // the measure lines after the mark's
    const char* id;                  // of the row looked at
    std::vector<std::string> row;    // its lines, the flags' included
};

TEST(CliHistory, RowsKeepTheirColumnsAndRoundTheirFigures) {
    const row_case cases[] = {
        {"milliseconds are not rounded away",
         {measure(10 * day, "637156800.003000000", "0.003")},
         "637156800.003000000",
         {"  3-11-1990 12:00:00    10 d 00:00:00      0.003      0.000 637156800.003000000"}},
        {"hours past a day roll into days",
         {measure(day + 2 * 360000, "636386400.500000000", "0.500")},
         "636386400.500000000",
         {"  3-2-1990 14:00:00      1 d 02:00:00      0.500      0.000 636386400.500000000"}},
        {"a figure is rounded, not cut",
         {measure(40 * day, "639748801.919999999", "1.919999999")},
         "639748801.919999999",
         {"  4-10-1990 12:00:00    40 d 00:00:00      1.920      0.000 639748801.919999999"}},
        {"the time after the mark is rounded to the second",
         {measure(day - 40, "636379199.600000000", "0.000")},
         "636379199.600000000",
         {"  3-2-1990 11:59:59      1 d 00:00:00      0.000      0.000 636379199.600000000"}},
        {"a value that rounds to zero is not negative",
         {measure(10 * day, "637156799.999600000", "-0.0004")},
         "637156799.999600000",
         {"  3-11-1990 12:00:00    10 d 00:00:00      0.000      0.000 637156799.999600000"}},
        {"an NTP point to the microsecond",
         {measure(day, "636379200.000150000", "0.000150", ntp)},
         "636379200.000150000",
         {"  3-2-1990 12:00:00      1 d 00:00:00   0.000150   0.000000 636379200.000150000"}},
        {"an NTP point off the line in its bounds",
         {measure(day, "636379200.000100000", "0.000100", ntp),
          measure(2 * day, "636465600.000600000", "0.000600", ntp),
          measure(3 * day, "636552000.000300000", "0.000300", ntp)},
         "636465600.000600000",
         {"  3-3-1990 12:00:00      2 d 00:00:00   0.000600   0.000267 636465600.000600000",
          "                      off the line by 13.3 of its bounds"}},
        {"an offset of years gives up decimals, not columns",
         {measure(day, "759835989.250000000", "123456789.25")},
         "759835989.250000000",
         {"  3-2-1990 12:00:00      1 d 00:00:00  123456789      0.000 759835989.250000000"}},
        {"an id too long for the row has a line of its own",
         {measure(day, "100000000000.000000000", "99363620800")},
         "100000000000.000000000",
         {"  3-2-1990 12:00:00      1 d 00:00:00 99363620800     0.000",
          "                      100000000000.000000000"}},
        {"a reference before the mark is a negative time after it",
         {measure(-day, "636206400.000000000", "0.000")},
         "636206400.000000000",
         {"  2-28-1990 12:00:00    -1 d 00:00:00      0.000      0.000 636206400.000000000",
          "                      not after the mark"}},
        {"the flags under the row",
         {measure(day, "636379200.000000000", "0.000", "", state_at(65536)),
          measure(2 * day, "636465600.000000000", "0.000", "", state_at(65536))},
         "636465600.000000000",
         {"  3-3-1990 12:00:00      2 d 00:00:00      0.000      0.000 636465600.000000000",
          "                      after new tick/freq"}},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines{mark_line};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        const std::vector<std::string> out = printed(lines);
        std::vector<std::string> row;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i].find(c.id) != std::string::npos ||
                (i + 1 < out.size() && out[i + 1].find(c.id) == 22)) {
                for (row.push_back(out[i]); ++i < out.size() && out[i].starts_with("    ");)
                    row.push_back(out[i]);
                break;
            }
        EXPECT_EQ(row, c.row);
        for (const std::string& l : out)
            EXPECT_LE(l.size(), 80u) << l;
    }
}

// The correction is worked from the kernel's frequency at the mark and withheld while the rate is
// within its bound.
TEST(CliHistory, CorrectionLine) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string correction;
    } cases[] = {
        {"0.1 s in ten days",
         {mark_line, measure(10 * day, "637156801.000000000", "1.000")},
         "  To correct: adjtimex --tick 10000 --frequency -75852"},
        {"from the frequency at the mark",
         {"mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state_at(655360),
          measure(10 * day, "637156801.000000000", "1.000", "", state_at(655360))},
         "  To correct: adjtimex --tick 10000 --frequency 579507"},
        {"withheld within the bound",
         {mark_line, measure(10 * day, "637156800.050000000", "0.050")},
         "  No correction yet: the rate is within its error; measure again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> out = printed(c.lines);
        std::string line;
        for (const std::string& l : out)
            if (l.find("correct") != std::string::npos)
                line = l;
        EXPECT_EQ(line, c.correction);
    }
}

// The three labels name the offsets of the chart's top, middle and bottom rows, with decimals
// enough to tell them apart, and the chart is scaled to the fitted points alone.
TEST(CliHistory, ChartLabelsAndRange) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        const char* top;
        const char* middle;
        const char* bottom;
    } cases[] = {
        {"a flat stretch spans a second about it",
         {mark_line, measure(10 * day, "637156800.000000000", "0.000"),
          measure(20 * day, "638020800.000000000", "0.000")},
         "   0.500 s |", "   0.000 s |", "  -0.500 s |"},
        {"microseconds apart",
         {"mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state +
              " offset=0.000000 error=0.000020 source=ntp:127.0.0.1",
          measure(day, "636379200.000100000", "0.000100", ntp),
          measure(2 * day, "636465600.000200000", "0.000200", ntp)},
         " 0.00020 s |", " 0.00010 s |", " 0.00000 s |"},
        {"a point left out far off does not set the range",
         {mark_line, measure(10 * day, "637156801.000000000", "1.000"),
          measure(20 * day, "638020802.000000000", "2.000"),
          measure(30 * day, "638884900.000000000", "100.000"),
          "exclude id=638884900.000000000"},
         "   2.000 s |", "   1.000 s |", "   0.000 s |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> chart = draw_chart(stretch_of(c.lines), false);
        ASSERT_EQ(chart.size(), static_cast<std::size_t>(chart_rows));
        EXPECT_TRUE(chart[0].starts_with(c.top)) << chart[0];
        EXPECT_TRUE(chart[7].starts_with(c.middle)) << chart[7];
        EXPECT_TRUE(chart[14].starts_with(c.bottom)) << chart[14];
        for (const std::string& l : chart)
            EXPECT_LE(l.size(), 80u) << l;
    }
}

// A CSV line for each point, the mark's first: the reference's own instant in UTC (the reading
// less its offset), the figures to the nanosecond, whether the point went into the fit and its
// flags joined by ";" so that the line keeps its twelve fields.
TEST(CliHistory, CsvGivesEachPointItsReferenceInstantAndWhetherItIsFitted) {
    const std::vector<std::string> out = printed(
        {mark_line, measure(10 * day, "637156801.000000000", "1.000"),
         measure(20 * day, "638020802.000000000", "2.000"),
         measure(30 * day, "638884900.000000000", "100.000"), "exclude id=638884900.000000000"},
        true);
    const char* const expected[] = {
        "1,mark,636292800.000000000,1990-03-01T12:00:00.000000000Z,0.000000000,0.000000000,"
        "0.100000000,",
        "1,measure,637156801.000000000,1990-03-11T12:00:00.000000000Z,864000.000000000,"
        "1.000000000,0.100000000,",
        "1,measure,638020802.000000000,1990-03-21T12:00:00.000000000Z,1728000.000000000,"
        "2.000000000,0.100000000,",
        "1,measure,638884900.000000000,1990-03-31T12:00:00.000000000Z,2592000.000000000,"
        "100.000000000,0.100000000,",
    };
    ASSERT_EQ(out.size(), std::size(expected));
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(out[i]);
        EXPECT_TRUE(out[i].starts_with(expected[i]));
        std::vector<std::string> fields;
        std::istringstream line(out[i]);
        for (std::string f; std::getline(line, f, ',');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 12u);
        EXPECT_EQ(fields[8], i == 3 ? "0" : "1") << "fitted";
        EXPECT_EQ(fields[9], i == 3 ? "excluded;struck late or mistyped" : "") << "flags";
        EXPECT_EQ(fields[10], fields[5]) << "no step was taken off";
        EXPECT_EQ(fields[11], "0.000000000");
    }
}

// Every CSV time is exact to the nanosecond, from the log's own integers, years after the mark
// too; no figure is ever -0.
TEST(CliHistory, CsvTimesAreExactToTheNanosecondAndNoFigureIsNegativeZero) {
    // Two years and five seconds after the mark, a key strike 5.112642407 s ahead; then a server
    // exactly on the line through it, whose residual is a rounding error either side of zero.
    const long long two_years = 2 * 365 * 86400LL;
    const std::vector<std::string> out = printed(
        {mark_line, measure(two_years * 100, "699364805.112642407", "5.112642407"),
         measure(two_years * 200, "762436810.225284814", "10.225284814", ntp)},
        true);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& l : out) {
        std::vector<std::string> fields;
        std::istringstream line(l);
        for (std::string f; std::getline(line, f, ',');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 12u) << l;
        rows.push_back(fields);
    }
    EXPECT_EQ(rows[1][3], "1992-02-29T12:00:00.000000000Z");
    EXPECT_EQ(rows[1][4], "63072000.000000000") << "from the mark's instant to the reference's";
    EXPECT_EQ(rows[1][5], "5.112642407");
    EXPECT_EQ(rows[2][4], "126144000.000000000");
    EXPECT_EQ(rows[2][5], "10.225284814");
    for (const auto& fields : rows)
        for (const std::string& f : fields)
            EXPECT_FALSE(f.starts_with("-0.000000000")) << f;
}

// The elapsed seconds of a reference whose instant has nanoseconds, long after the mark: a
// double of seconds would lose the last of them.
TEST(CliHistory, CsvElapsedKeepsTheNanosecondsOfAServersTime) {
    const std::vector<std::string> out = printed(
        {mark_line, measure(200000 * day, "17916292805.112642407", "0.000000", ntp)}, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[1].find(",17280000005.112642407,"), std::string::npos) << out[1];
}

// The chart's axis tells the span of the fitted points in one unit; each fitted point fills its
// cell and a point left out only marks it, drawn at the edge where it lies beyond the range.
TEST(CliHistory, ChartAxisAndPoints) {
    const std::vector<std::string> days = {
        mark_line, measure(5 * day, "636724900.000000000", "100.000"),
        measure(10 * day, "637156801.000000000", "1.000"),
        measure(20 * day, "638020802.000000000", "2.000"), "exclude id=636724900.000000000"};
    const std::vector<std::string> hours = {mark_line,
                                            measure(360000, "636296400.001000000", "0.001"),
                                            measure(720000, "636300000.002000000", "0.002")};
    const std::vector<std::string> seconds = {mark_line,
                                              measure(4500, "636292845.000100000", "0.0001")};
    const struct {
        const char* name;
        const std::vector<std::string>& lines;
        bool braille;
        const char* right;  // the axis label at the chart's right end
        const char* fitted;
        const char* left_out;
        int fitted_count;
        int left_out_count;
    } cases[] = {
        {"days in ASCII", days, false, "20.0 d", "*", "o", 3, 1},
        {"days in braille", days, true, "20.0 d", "\u28ff", "\u28c9", 3, 1},
        {"hours", hours, false, "2.0 h", "*", "o", 3, 0},
        {"seconds, whole", seconds, false, "45 s", "*", "o", 2, 0},
    };
    const auto count = [](const std::string& line, const std::string& glyph) {
        int n = 0;
        for (std::size_t at = line.find(glyph); at != std::string::npos;
             at = line.find(glyph, at + glyph.size()))
            ++n;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> chart = draw_chart(stretch_of(c.lines), c.braille);
        ASSERT_EQ(chart.size(), static_cast<std::size_t>(chart_rows));
        EXPECT_TRUE(chart.back().ends_with(std::string(" ") + c.right)) << chart.back();
        EXPECT_TRUE(chart.back().starts_with("            0 (time after the mark)"));
        EXPECT_EQ(chart[chart_rows - 2], "           +" + std::string(60, '-'));
        for (const std::string& l : chart)
            EXPECT_FALSE(l.ends_with(' ')) << "'" << l << "'";
        int fitted = 0, left_out = 0;
        for (int r = 0; r < chart_rows - 2; ++r) {
            fitted += count(chart[static_cast<std::size_t>(r)], c.fitted);
            left_out += count(chart[static_cast<std::size_t>(r)], c.left_out);
        }
        EXPECT_EQ(fitted, c.fitted_count);
        EXPECT_EQ(left_out, c.left_out_count);
    }
    // The point left out lies far above the fitted ones: it is on the top row, a quarter of
    // the way across.
    const std::vector<std::string> chart = draw_chart(stretch_of(days), false);
    EXPECT_EQ(chart[0].find('o'), std::string("   2.000 s |").size() + 15) << chart[0];
}

// A clock set 3 s forward since the mark and read 4 s ahead of the reference drifted 1 s: the CSV
// gives that as its offset, and keeps the whole 4 s as the raw offset beside the step. The
// reference's instant in UTC is the reading less the raw offset, the step included.
TEST(CliHistory, CsvTakesAStepOffTheOffsetButNotOffTheReferencesInstant) {
    const std::string stepped =
        " boot=unit-boot-0 rt-boot=3000000000 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40";
    const std::vector<std::string> out = printed(
        {mark_line, measure(10 * day, "637156804.000000000", "4.000", "", stepped)}, true);
    ASSERT_EQ(out.size(), 2u);
    std::vector<std::string> fields;
    std::istringstream line(out[1]);
    for (std::string f; std::getline(line, f, ',');)
        fields.push_back(f);
    ASSERT_EQ(fields.size(), 12u) << out[1];
    EXPECT_EQ(fields[2], "637156804.000000000");
    EXPECT_TRUE(fields[3].starts_with("1990-03-11T12:00:00.") && fields[3].ends_with("Z"))
        << "utc " << fields[3];
    EXPECT_DOUBLE_EQ(std::stod(fields[5]), 1.0) << "offset_s";
    EXPECT_EQ(fields[9], "step corrected");
    EXPECT_DOUBLE_EQ(std::stod(fields[10]), 4.0) << "raw_offset_s";
    EXPECT_DOUBLE_EQ(std::stod(fields[11]), 3.0) << "step_s";
}

// A mark with nothing measured since has its heading and one line saying so: no table's header,
// no rate.
TEST(CliHistory, AMarkAloneSaysSoWithoutATable) {
    const std::vector<std::string> out = printed({mark_line});
    ASSERT_EQ(out.size(), 3u) << ::testing::PrintToString(out);
    EXPECT_TRUE(out[0].starts_with("Mark 1: 3-1-1990 12:00:00.00, ")) << out[0];
    EXPECT_EQ(out[1], "  No measurement since this mark.");
    EXPECT_EQ(out[2], "");
}

// The heading's age of the mark counts the mark's fraction of a second as well as now's: a mark
// at .600 seen at a whole second is as old as a mark at .000 seen 0.6 s earlier. The cases sit
// just short of a second's, half a minute's and a minute's boundary, so that an age off by a
// second or two shows whichever way the age is rounded.
TEST(CliHistory, TheMarksAgeCountsItsFractionOfASecond) {
    const auto heading_age = [](const char* mark_fields, const char* utc, const timespec& now) {
        const std::string line = std::string("mark mark=") + mark_fields + " utc=" + utc + state;
        const std::vector<std::string> out = printed({line}, false, now);
        EXPECT_FALSE(out.empty());
        const std::string heading = out.empty() ? "" : out[0];
        const std::size_t comma = heading.find(", ");
        EXPECT_NE(comma, std::string::npos) << heading;
        return comma == std::string::npos ? heading : heading.substr(comma);
    };
    for (const long long seconds_past : {0LL, 30LL, 60LL}) {
        SCOPED_TRACE(seconds_past);
        const std::time_t whole = static_cast<std::time_t>(mark_utc + 86400 * 60 + seconds_past);
        const std::string fraction =
            heading_age("12,0,0,60,3,1,1990", "636292800.600000000", {whole, 0});
        const std::string none =
            heading_age("12,0,0,0,3,1,1990", "636292800.000000000", {whole - 1, 400'000'000});
        EXPECT_EQ(fraction, none);
        EXPECT_TRUE(fraction.ends_with(" ago")) << fraction;
    }
}

// The chart's dots, column by column across and row by row down: in ASCII a character is one
// dot, in braille a cell holds two across and four down, numbered as Unicode numbers braille's
// eight dots (1 to 3 and 7 down the left, 4 to 6 and 8 down the right).
std::vector<std::vector<bool>> chart_dots(const std::vector<std::string>& chart, bool braille) {
    const int across = braille ? 2 : 1;
    const int down = braille ? 4 : 1;
    static constexpr int dot_x[8] = {0, 0, 0, 1, 1, 1, 0, 1};
    static constexpr int dot_y[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    const int plot_rows = chart_rows - 2;
    std::vector<std::vector<bool>> dots(static_cast<std::size_t>(plot_rows * down),
                                        std::vector<bool>(60 * across, false));
    for (int r = 0; r < plot_rows; ++r) {
        const std::string& line = chart[static_cast<std::size_t>(r)];
        std::size_t at = line.find('|');
        EXPECT_NE(at, std::string::npos) << line;
        if (at == std::string::npos)
            continue;
        ++at;
        for (int c = 0; at < line.size(); ++c) {
            unsigned bits = 0;
            const auto byte = static_cast<unsigned char>(line[at]);
            if (braille && byte >= 0xe0) {
                const unsigned code = (byte & 0x0fu) << 12 |
                                      (static_cast<unsigned char>(line[at + 1]) & 0x3fu) << 6 |
                                      (static_cast<unsigned char>(line[at + 2]) & 0x3fu);
                EXPECT_EQ(code & ~0xffu, 0x2800u) << line;
                bits = code & 0xffu;
                at += 3;
            } else {
                bits = byte != ' ' ? 1 : 0;
                EXPECT_TRUE(!braille || byte == ' ') << line;
                ++at;
            }
            if (c >= 60) {
                ADD_FAILURE() << "a row wider than the plot: " << line;
                break;
            }
            for (int b = 0; b < 8; ++b)
                if (bits & (1u << b))
                    dots[static_cast<std::size_t>(r * down + (braille ? dot_y[b] : 0))]
                        [static_cast<std::size_t>(c * across + (braille ? dot_x[b] : 0))] = true;
        }
    }
    return dots;
}

// The fitted line is drawn across the whole plot: every column of dots has one of it, in braille
// as in ASCII.
TEST(CliHistory, TheFittedLineRunsThroughEveryColumnOfDots) {
    // About 0.1 s a day over twenty days, one point off the line: the line rises less than the
    // plot is high, so that its dots do not keep to pairs of one row.
    const std::vector<std::string> lines = {mark_line,
                                            measure(5 * day, "636724801.500000000", "1.500"),
                                            measure(10 * day, "637156801.000000000", "1.000"),
                                            measure(20 * day, "638020802.000000000", "2.000")};
    for (const bool braille : {false, true}) {
        SCOPED_TRACE(braille ? "braille" : "ASCII");
        const std::vector<std::string> chart = draw_chart(stretch_of(lines), braille);
        const std::vector<std::vector<bool>> dots = chart_dots(chart, braille);
        std::string drawn;
        for (const std::string& l : chart)
            drawn += l + "\n";
        for (std::size_t x = 0; x < dots.front().size(); ++x)
            EXPECT_TRUE(std::any_of(dots.begin(), dots.end(),
                                    [&](const std::vector<bool>& row) { return row[x]; }))
                << "no dot in column " << x << "\n"
                << drawn;
    }
}

// The logs below are on disk, in a directory of each test's own, and read by the commands as a
// user runs them.
class CliHistoryLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        fake_clock::reset(static_cast<std::time_t>(mark_utc + 86400 * 70));
    }
    void TearDown() override { fake_clock::reset(); }

    struct ran {
        int status;
        std::string out;
        std::string err;
    };
    // What a command printed, and its status.
    static ran run(const std::function<int(std::FILE*, std::FILE*)>& command) {
        char* out_text = nullptr;
        char* err_text = nullptr;
        std::size_t out_size = 0, err_size = 0;
        std::FILE* out = ::open_memstream(&out_text, &out_size);
        std::FILE* err = ::open_memstream(&err_text, &err_size);
        ran r{command(out, err), "", ""};
        std::fclose(out);
        std::fclose(err);
        r.out.assign(out_text, out_size);
        r.err.assign(err_text, err_size);
        std::free(out_text);
        std::free(err_text);
        return r;
    }
    static ran history_all() {
        return run([](std::FILE* out, std::FILE* err) {
            return print_history({true, false, false}, out, err);
        });
    }

    static std::string log_of(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\r\n";
        return text;
    }

    test::temp_cwd dir_{"kronlog-cli-history"};
};

// The line measure() makes, naming another mark.
std::string of_mark(std::string line, const std::string& mark_fields) {
    const std::string first = "mark=12,0,0,0,3,1,1990";
    line.replace(line.find(first), first.size(), "mark=" + mark_fields);
    return line;
}

const std::string second_mark = "mark mark=8,30,0,0,4,10,1990 utc=639736200.000000000" + state;
const std::string third_mark = "mark mark=12,0,0,0,5,1,1990 utc=641563200.000000000" + state;
// A mark line cut short, as a full disk or a crash can leave one: no mark.
const std::string torn_mark = "mark mark=12,0,0";

const std::string at_10_days = measure(10 * day, "637156801.000000000", "1.000");
const std::string at_20_days = measure(20 * day, "638020802.000000000", "2.000");
const std::string at_30_days = measure(30 * day, "638884803.000000000", "3.000");

// The number of times text holds what.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// --history --all reads the log twice, the exclusions first: each stretch is printed once, whole,
// with the last word of the log on each of its measurements, lines written between the two
// readings included, and a second reading that fails is a failure.
TEST_F(CliHistoryLog, AllPrintsEveryStretchWholeWithTheLastWordOnEachPoint) {
    const struct {
        const char* what;
        std::vector<std::string> log;
        std::vector<std::string> added;  // to the log as the second reading opens it
        bool second_reading_fails;
        int status;
        std::vector<std::string> has;      // what the output holds
        std::vector<std::string> has_not;  // and does not
        const char* err;
    } cases[] = {
        {"an exclusion undone after the stretch's last measurement",
         {mark_line, at_10_days, at_20_days, "exclude id=637156801.000000000", at_30_days,
          "include id=637156801.000000000"},
         {}, false, 0, {"from 3 measurements"}, {"excluded"}, ""},
        {"an exclusion after the stretch's last measurement",
         {mark_line, at_10_days, at_20_days, at_30_days, "exclude id=637156801.000000000"},
         {}, false, 0, {"from 2 measurements", "excluded"}, {}, ""},
        {"a stretch begun between the readings, after a torn mark line",
         {mark_line, at_10_days, torn_mark, second_mark,
          of_mark(measure(45 * day, "640181700.500000000", "0.500"), "8,30,0,0,4,10,1990")},
         {third_mark,
          of_mark(measure(65 * day, "641909100.000000000", "0.000"), "12,0,0,0,5,1,1990")},
         false, 0, {"Mark 3: 5-1-1990 12:00:00.00, ", "641909100.000000000"},
         {"No measurement since this mark."}, ""},
        {"the second reading fails",
         {mark_line, at_10_days, at_20_days}, {}, true, 1, {}, {},
         "kronlog: cannot read kronlog.log: Input/output error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file("kronlog.log", log_of(c.log));
        ran r;
        {
            test::file_faults_scope scope;
            test::faults().on_open_of = "kronlog.log";
            test::faults().on_open = [&](int before) {
                if (before != 1)
                    return;
                if (!c.added.empty()) {
                    std::ofstream out("kronlog.log", std::ios::binary | std::ios::app);
                    out << log_of(c.added);
                }
                if (c.second_reading_fails) {
                    test::faults().read_error_in = "kronlog.log";
                    test::faults().read_error_at = 0;
                }
            };
            r = history_all();
            if (!c.added.empty() || c.second_reading_fails) {
                EXPECT_GE(test::faults().opens, 2) << "no second reading to change the log under";
            }
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        for (const std::string& text : c.has)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const std::string& text : c.has_not)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        // Every stretch once.
        for (int n = 1; c.status == 0 && n <= 3; ++n)
            EXPECT_LE(count_of(r.out, "Mark " + std::to_string(n) + ": "), 1u) << r.out;
    }
}

// --restore-mark N brings back the mark that --history --all numbers N, a mark line too damaged
// to read counted by neither.
TEST_F(CliHistoryLog, RestoreMarkNumbersTheMarksAsHistoryAllDoes) {
    test::write_file("kronlog.log",
                     log_of({mark_line, at_10_days, torn_mark, second_mark, third_mark}));
    test::write_file("kronlog.dat", "8 0 0 0\r\n6 1 1990");
    const ran all = history_all();
    ASSERT_EQ(all.status, 0) << all.err;
    const struct {
        int number;
        const char* heading;    // --all's
        const char* mark_file;  // what kronlog.dat holds once it is restored
    } marks[] = {{1, "Mark 1: 3-1-1990 12:00:00.00, ", "12 0 0 0\r\n3 1 1990"},
                 {2, "Mark 2: 4-10-1990 08:30:00.00, ", "8 30 0 0\r\n4 10 1990"},
                 {3, "Mark 3: 5-1-1990 12:00:00.00, ", "12 0 0 0\r\n5 1 1990"}};
    for (const auto& m : marks) {
        SCOPED_TRACE(m.number);
        EXPECT_NE(all.out.find(m.heading), std::string::npos) << all.out;
        const ran restored = run([&](std::FILE* out, std::FILE* err) {
            return restore_mark(std::to_string(m.number), out, err);
        });
        EXPECT_EQ(restored.status, 0) << restored.err;
        // "Mark 2: 4-10-1990 08:30:00.00, " is restored as "Restored mark 2, 4-10-1990 08:30:00.00,"
        const std::string heading = m.heading;
        const std::string when = heading.substr(heading.find(": ") + 2);
        EXPECT_TRUE(restored.out.starts_with("Restored mark " + std::to_string(m.number) + ", " +
                                             when.substr(0, when.size() - 1)))
            << restored.out;
        EXPECT_EQ(test::file_text("kronlog.dat"), m.mark_file);
    }
    const ran fourth = run([](std::FILE* out, std::FILE* err) { return restore_mark("4", out, err); });
    EXPECT_EQ(fourth.status, 1);
    EXPECT_EQ(fourth.err, "kronlog: kronlog.log holds no mark 4; it holds 3.\n");
}

// --history --metrics names the server of the last measurement of the mark in use, though
// another mark's measurements come after it in the log (the mark was restored).
TEST_F(CliHistoryLog, MetricsNameTheServerOfTheMarksOwnLastMeasurement) {
    test::write_file(
        "kronlog.log",
        log_of({mark_line, at_10_days, measure(20 * day, "638020802.000150000", "2.000150", ntp),
                second_mark,
                of_mark(measure(45 * day, "640181700.500000000", "0.500"), "8,30,0,0,4,10,1990")}));
    test::write_file("kronlog.dat", "12 0 0 0\r\n3 1 1990");
    const ran r = run([](std::FILE* out, std::FILE* err) {
        return print_history({false, false, false, "m.prom"}, out, err);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string metrics = test::file_text("m.prom").value_or("");
    // The labels of a gauge, whatever others they stand with.
    const std::size_t gauge = metrics.find("\nkronlog_mark_timestamp_seconds{");
    ASSERT_NE(gauge, std::string::npos) << metrics;
    const std::string labels = metrics.substr(gauge, metrics.find('}', gauge) - gauge);
    EXPECT_NE(labels.find("server=\"127.0.0.1\""), std::string::npos) << labels;
    EXPECT_NE(labels.find("source=\"ntp\""), std::string::npos) << labels;
}

}  // namespace
}  // namespace kronlog
