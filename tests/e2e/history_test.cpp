// The history at the command line: measurements read back from the log, fitted and flagged,
// one dropped and put back, a mark brought back after pressing 3 twice, the CSV, the chart in a
// UTF-8 terminal and through a pipe, and what an answer that cannot be written does.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

const char* const worked_mark = "12 0 0 0\r\n3 1 1990";
const std::string state = " boot=e2e-boot-0 rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40";
const std::string mark_line = "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state;

// The id of a strike days after the worked example's mark, the clock ahead by hundredths: its
// reading, the reference's instant plus the offset.
std::string strike_id(int days, int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02d0000000",
                  636292800LL + days * 86400LL + hundredths / 100, hundredths % 100);
    return text;
}

// A measurement's line as the dialogue writes it, days after the worked example's mark, the
// clock ahead by ahead seconds.
std::string measure_line(int days, const std::string& ahead) {
    const int hundredths = static_cast<int>(std::lround(std::stod(ahead) * 100));
    return "measure mark=12,0,0,0,3,1,1990 reference=12,0,0,0,3," + std::to_string(1 + days) +
           ",1990 reading=" + strike_id(days, hundredths) + " clock=12,0,0,0,3," +
           std::to_string(1 + days) + ",1990 ahead=" + ahead + " elapsed=" +
           std::to_string(days * 86400LL) +
           ".00 ppm=- bound=- act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
           state;
}

std::string lines(const std::vector<std::string>& v) {
    std::string text;
    for (const std::string& l : v)
        text += l + "\r\n";
    return text;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!text.empty() && text.back() == sep)
        parts.push_back("");
    return parts;
}

class history_test : public kronlog_test {
protected:
    // Runs kronlog with args and its standard output into a file; returns the status, and the
    // output in out.
    int run(const std::vector<std::string>& args, std::string& out,
            const std::string& redirect_to = "out") {
        const int r = start({.binary = testclock_binary, .faketime = "1990-05-01 12:00:00",
                             .env = {"LC_ALL=C.UTF-8"}, .redirect = ">" + root_path(redirect_to),
                             .args = args});
        const auto status = wait_exit(r);
        out = read_file(root_path(redirect_to));
        err = stderr_of(r);
        return status.value_or(-1);
    }

    // The line of out holding text, or "".
    static std::string line_with(const std::string& out, const std::string& text) {
        for (const std::string& l : split(out, '\n'))
            if (l.find(text) != std::string::npos)
                return l;
        return "";
    }

    // The flags told under the row of the measurement id, their lines joined, or "".
    static std::string flags_of(const std::string& out, const std::string& id) {
        const std::vector<std::string> rows = split(out, '\n');
        std::string flags;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].find(id) == std::string::npos)
                continue;
            while (++i < rows.size() && rows[i].starts_with(std::string(22, ' ')))
                flags += rows[i].substr(22) + " ";
            break;
        }
        return flags;
    }

    std::string err;
};

// Three measurements, the middle one struck half a second late: --history flags it; once it is
// excluded, the rate is that of the other two, 0.1 s in ten days; included again, it is back.
TEST_F(history_test, flags_a_late_strike_and_drops_it) {
    write_file(work_path("kronlog.dat"), worked_mark);
    write_file(work_path("kronlog.log"),
               lines({mark_line, measure_line(10, "1.00"), measure_line(20, "2.50"),
                      measure_line(30, "3.00")}));
    std::string out;
    ASSERT_EQ(run({"--history"}, out), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(out.starts_with("Mark 1: 3-1-1990 12:00:00.00, 61 d 0 h 0 min ago\n")) << out;
    EXPECT_EQ(flags_of(out, "638020802.500000000"), "struck late or mistyped ") << out;
    EXPECT_EQ(flags_of(out, "637156801.000000000"), "") << out;
    EXPECT_NE(out.find("  Rate: 1.215278 ppm (fast) +- "), std::string::npos) << out;
    EXPECT_NE(out.find("(scattered), from 3 measurements\n"), std::string::npos) << out;

    ASSERT_EQ(run({"--exclude", "638020802.500000000"}, out), 0) << err;
    EXPECT_EQ(out, "Measurement 638020802.500000000 is left out of every fit from now on.\n");
    ASSERT_EQ(run({"--history"}, out), 0) << err;
    EXPECT_EQ(flags_of(out, "638020802.500000000"), "excluded, struck late or mistyped ") << out;
    const std::string rate = line_with(out, "Rate:");
    EXPECT_TRUE(rate.starts_with("  Rate: 1.157407 ppm (fast) +- ")) << out;
    EXPECT_TRUE(rate.ends_with(", from 2 measurements")) << out;
    EXPECT_NE(out.find("  0.100000 seconds per day, 3.000000 seconds per 30 days\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  To correct: adjtimex --tick 10000 --frequency -75852\n"),
              std::string::npos)
        << out;

    ASSERT_EQ(run({"--include=638020802.500000000"}, out), 0) << err;
    ASSERT_EQ(run({"--history"}, out), 0) << err;
    EXPECT_NE(out.find("from 3 measurements"), std::string::npos) << out;
    EXPECT_TRUE(read_file(work_path("kronlog.log"))
                    .ends_with("exclude id=638020802.500000000\r\ninclude id=638020802.500000000\r\n"));

    // An id no measurement has is refused, and nothing is written.
    ASSERT_EQ(run({"--exclude", "638020801.000000000"}, out), 1);
    EXPECT_EQ(err, "kronlog: kronlog.log holds no measurement 638020801.000000000.\n");
    ASSERT_EQ(run({"--exclude", "yesterday"}, out), 2);
    EXPECT_NE(err.find("'yesterday' is no measurement's id"), std::string::npos) << err;
}

// Two strikes in the log and a third through the dialogue: row 21 gives the fit of all three,
// which a half-second late strike scatters, and row 23 the correction of that fitted rate.
TEST_F(history_test, row_21_fits_todays_strike_with_the_logged_ones) {
    write_file(work_path("kronlog.dat"), worked_mark);
    write_file(work_path("kronlog.log"),
               lines({mark_line, measure_line(10, "1.00"), measure_line(20, "2.50")}));
    const int r = start_at_menu({.binary = testclock_binary, .faketime = "1990-03-31 12:00:03"});
    tmux().type("4");
    ASSERT_TRUE(enter_line(tmux(), 13, "Current time: ", "12:00:00"));
    ASSERT_TRUE(enter_line(tmux(), 14, "Current date: ", "3/31/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, "Press any key when the time you entered strikes..."));
    tmux().type(" ");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(24).empty(); }))
        << tmux().last().dump();
    const screen_capture s = tmux().last();
    // The same points as --history fits in flags_a_late_strike_and_drops_it. Too long to start
    // at column 41, the row ends at the last column instead.
    EXPECT_EQ(s.row(21), std::string(16, ' ') +
                             "1.215278 ppm (fast) +- 0.202302, from 3 measurements (scattered)")
        << s.dump();
    EXPECT_TRUE(s.row(23).starts_with("To correct: adjtimex --tick 10000 --frequency ")) << s.dump();
    tmux().type("k");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& c) { return shows_menu_and_clock(c); }));
    tmux().type("5");
    ASSERT_EQ(wait_exit(r), 0) << stderr_of(r);

    std::string out;
    ASSERT_EQ(run({"--history"}, out), 0) << err;
    EXPECT_NE(out.find("  Rate: 1.215278 ppm (fast) +- 0.202302 (scattered), from 3 measurements\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  " + s.row(23).substr(0, s.row(23).find_last_not_of(' ') + 1) + "\n"),
              std::string::npos)
        << "row 23 is --history's correction\n"
        << out << s.dump();
}

// A measurement made through the dialogue reads back as its own two-point figure, row 21's.
TEST_F(history_test, a_measurement_of_the_dialogue_reads_back) {
    write_file(work_path("kronlog.dat"), worked_mark);
    write_file(work_path("kronlog.log"), lines({mark_line}));
    const int r = start_at_menu({.binary = testclock_binary, .faketime = "1990-04-10 12:00:05.5"});
    tmux().type("4");
    ASSERT_TRUE(enter_line(tmux(), 13, "Current time: ", "12:00:00"));
    ASSERT_TRUE(enter_line(tmux(), 14, "Current date: ", "4/10/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, "Press any key when the time you entered strikes..."));
    tmux().type(" ");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return !s.row(24).empty(); }))
        << tmux().last().dump();
    tmux().type("k");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return shows_menu_and_clock(s); }));
    tmux().type("5");
    ASSERT_EQ(wait_exit(r), 0) << stderr_of(r);

    std::string out;
    ASSERT_EQ(run({"--history"}, out), 0) << err;
    const std::string point = line_with(out, "4-10-1990 12:00:00");
    EXPECT_EQ(point, "  4-10-1990 12:00:00    40 d 00:00:00      5.500      0.000 "
                     "639748805.500000000")
        << out;
    EXPECT_NE(out.find("  Rate: 1.591435 ppm (fast) +- 0.040921, from 1 measurement\n"),
              std::string::npos)
        << out;
}

// Pressing 3 twice replaces the mark twice, but the first comes back from the log byte for byte.
TEST_F(history_test, restores_a_mark_replaced_by_mistake) {
    const int r = start_at_menu({.binary = testclock_binary, .faketime = "@1990-03-01 12:00:00"});
    tmux().type("3");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return s.contains("Marked "); }));
    const std::string first = read_file(work_path("kronlog.dat"));
    ASSERT_FALSE(first.empty());
    // The second press a second later, so that the two marks cannot be the same.
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) { return s.contains("12:00:01"); }));
    tmux().type("3");
    ASSERT_TRUE(tmux().wait_for(
        [](const screen_capture& s) { return s.contains("Marked 3-1-1990 12:00:01."); }));
    const std::string second = read_file(work_path("kronlog.dat"));
    ASSERT_NE(second, first);
    tmux().type("5");
    ASSERT_EQ(wait_exit(r), 0) << stderr_of(r);

    std::string out;
    ASSERT_EQ(run({"--restore-mark", "1"}, out), 0) << err;
    EXPECT_TRUE(out.starts_with("Restored mark 1, 3-1-1990 12:00:00.")) << out;
    EXPECT_TRUE(out.ends_with(", to kronlog.dat; the old mark is kept as kronlog.dat~.\n")) << out;
    EXPECT_EQ(read_file(work_path("kronlog.dat")), first);
    EXPECT_EQ(read_file(work_path("kronlog.dat~")), second);
    const std::string log = read_file(work_path("kronlog.log"));
    EXPECT_NE(log.find("\r\nrestore mark=12,0,0,"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" number=1\r\n")) << log;

    // The restore started no stretch: the history is that of the first mark line.
    ASSERT_EQ(run({"--history"}, out), 0) << err;
    EXPECT_TRUE(out.starts_with("Mark 1: 3-1-1990 12:00:00.")) << out;

    ASSERT_EQ(run({"--restore-mark=9"}, out), 1);
    EXPECT_NE(err.find("kronlog.log holds no mark 9"), std::string::npos) << err;
    ASSERT_EQ(run({"--restore-mark", "0"}, out), 2);
}

// Every line of the CSV has the header's columns, for any spreadsheet to read.
TEST_F(history_test, csv_has_the_headers_columns_on_every_line) {
    write_file(work_path("kronlog.log"),
               lines({mark_line, measure_line(10, "1.00"), measure_line(20, "2.50"),
                      "mark mark=8,0,0,0,5,1,1990 utc=641548800.000000000" + state,
                      measure_line(30, "3.00"), "exclude id=637156801.000000000"}));
    std::string out;
    ASSERT_EQ(run({"--history", "--all", "--csv"}, out), 0) << err;
    const std::vector<std::string> rows = split(out, '\n');
    ASSERT_EQ(rows.size(), 7u) << out;  // the header, five points and the empty end
    EXPECT_EQ(rows[0], "mark,kind,id,utc,elapsed_s,offset_s,error_s,residual_s,fitted,flags,"
                       "raw_offset_s,step_s");
    const std::size_t columns = split(rows[0], ',').size();
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const std::vector<std::string> cells = split(rows[i], ',');
        ASSERT_EQ(cells.size(), columns);
        for (const std::size_t n : {4u, 5u, 6u, 7u})
            EXPECT_NO_THROW(std::stod(cells[n]));
    }
    // The utc is the reference's: the clock read 12:00:01, a second ahead of it.
    EXPECT_EQ(rows[2].substr(0, 61),
              "1,measure,637156801.000000000,1990-03-11T12:00:00.000000000Z,");
    EXPECT_TRUE(rows[2].ends_with(",0,excluded,1.000000000,0.000000000")) << rows[2];
    EXPECT_TRUE(rows[4].starts_with("1,measure,638884803.000000000,")) << rows[4];
    EXPECT_TRUE(rows[5].starts_with("2,mark,641548800.000000000,")) << rows[5];
}

// The chart is braille in a UTF-8 terminal and ASCII through a pipe, whatever the locale.
TEST_F(history_test, chart_in_braille_at_a_terminal_and_ascii_through_a_pipe) {
    write_file(work_path("kronlog.dat"), worked_mark);
    write_file(work_path("kronlog.log"),
               lines({mark_line, measure_line(10, "1.00"), measure_line(20, "2.00")}));
    const int r = start({.binary = testclock_binary, .faketime = "1990-05-01 12:00:00",
                         .env = {"LC_ALL=C.UTF-8"}, .args = {"--history"}});
    ASSERT_EQ(wait_exit(r), 0) << stderr_of(r);
    const screen_capture s = tmux().capture();
    EXPECT_TRUE(s.contains("\u2800") || s.contains("\u28c0") || s.contains("20.0 d")) << s.dump();
    // A braille cell with dots is U+2801 to U+28FF: E2 A0 81 to E2 A3 BF in UTF-8.
    bool braille = false;
    for (int y = 1; y <= s.rows(); ++y) {
        const std::string row = s.row(y);
        for (std::size_t i = 0; i + 2 < row.size(); ++i)
            braille = braille || (static_cast<unsigned char>(row[i]) == 0xe2 &&
                                  (static_cast<unsigned char>(row[i + 1]) & 0xfc) == 0xa0 &&
                                  row.compare(i, 3, "\u2800") != 0);
    }
    EXPECT_TRUE(braille) << s.dump();
    EXPECT_TRUE(terminal_left_sane(r));

    const int p = start({.binary = testclock_binary, .faketime = "1990-05-01 12:00:00",
                         .env = {"LC_ALL=C.UTF-8"}, .redirect = "| cat >" + root_path("piped"),
                         .args = {"--history"}});
    ASSERT_EQ(wait_exit(p), 0);
    const std::string piped = read_file(root_path("piped"));
    for (const char c : piped)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << piped;
    EXPECT_NE(piped.find("   0.000 s |*"), std::string::npos) << piped;
    EXPECT_NE(piped.find("           +-----"), std::string::npos) << piped;
    EXPECT_NE(piped.find("20.0 d\n"), std::string::npos) << piped;
    for (const std::string& l : split(piped, '\n'))
        EXPECT_LE(l.size(), 80u) << l;
}

struct exclusion_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string logged;  // the lines added to the log
};

void PrintTo(const exclusion_case& c, std::ostream* os) { *os << c.name; }

class exclusion_test : public history_test,
                       public ::testing::WithParamInterface<exclusion_case> {};

// Each id is acted on and told in turn; one that would change nothing is told, logs nothing and
// makes the status 1; a mistyped one, even matching a measurement on its seconds, changes
// nothing at all.
TEST_P(exclusion_test, acts_on_each_id_and_tells_it) {
    const exclusion_case& c = GetParam();
    const std::string log = lines({mark_line, measure_line(10, "1.00"), measure_line(20, "2.50"),
                                   measure_line(30, "3.00"), "exclude id=638884803.000000000"});
    write_file(work_path("kronlog.log"), log);
    std::string out;
    EXPECT_EQ(run(c.args, out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(read_file(work_path("kronlog.log")), log + c.logged);
}

const std::string left_out = " is left out of every fit from now on.\n";

INSTANTIATE_TEST_SUITE_P(
    history, exclusion_test,
    ::testing::Values(
        exclusion_case{"two_ids",
                       {"--exclude", "637156801.000000000", "--exclude=638020802.500000000"},
                       0,
                       "Measurement 637156801.000000000" + left_out +
                           "Measurement 638020802.500000000" + left_out,
                       "",
                       "exclude id=637156801.000000000\r\nexclude id=638020802.500000000\r\n"},
        exclusion_case{"already_excluded",
                       {"--exclude", "638884803.000000000"},
                       1,
                       "",
                       "kronlog: measurement 638884803.000000000 is already left out of every "
                       "fit.\n",
                       ""},
        exclusion_case{"included_when_in_the_fit",
                       {"--include", "637156801.000000000"},
                       1,
                       "",
                       "kronlog: measurement 637156801.000000000 is not left out: it is in the "
                       "fit.\n",
                       ""},
        exclusion_case{"the_same_id_twice",
                       {"--exclude", "637156801.000000000", "--exclude", "637156801.000000000"},
                       1,
                       "Measurement 637156801.000000000" + left_out,
                       "kronlog: measurement 637156801.000000000 is already left out of every "
                       "fit.\n",
                       "exclude id=637156801.000000000\r\n"},
        exclusion_case{"one_of_no_measurement",
                       {"--include", "638884803.000000000", "--include", "638884801.000000000"},
                       1,
                       "Measurement 638884803.000000000 is back in the fit.\n",
                       "kronlog: kronlog.log holds no measurement 638884801.000000000.\n",
                       "include id=638884803.000000000\r\n"},
        exclusion_case{"seconds_only",
                       {"--exclude", "637156801.000000000", "--exclude", "638020800"},
                       2,
                       "",
                       "kronlog: '638020800' is no measurement's id; --history shows them, such "
                       "as 647013909.375000000.\n",
                       ""},
        exclusion_case{"a_mistyped_fraction",
                       {"--exclude", "638020800.00000000"},
                       2,
                       "",
                       "kronlog: '638020800.00000000' is no measurement's id; --history shows "
                       "them, such as 647013909.375000000.\n",
                       ""},
        exclusion_case{"another_option_twice",
                       {"--history", "--history"},
                       2,
                       "",
                       "kronlog: option '--history' given twice; try 'kronlog --help'\n",
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct failure_case {
    const char* name;
    const char* mark;  // the mark file's bytes, or nullptr for none
    const char* log;   // the log's, or nullptr for none; "->" for a link to one
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class history_failure_test : public history_test,
                             public ::testing::WithParamInterface<failure_case> {};

// What cannot be shown is said in one line on standard error, with status 1.
TEST_P(history_failure_test, says_why_in_one_line) {
    const failure_case& c = GetParam();
    if (c.mark)
        write_file(work_path("kronlog.dat"), c.mark);
    if (c.log && std::string(c.log) == "->") {
        write_file(work_path("other.log"), mark_line + "\r\n");
        ASSERT_EQ(::symlink("other.log", work_path("kronlog.log").c_str()), 0);
    } else if (c.log) {
        write_file(work_path("kronlog.log"), c.log);
    }
    std::string out;
    EXPECT_EQ(run(c.args, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    history, history_failure_test,
    ::testing::Values(
        failure_case{"no_log", worked_mark, nullptr, {"--history"},
                     "kronlog: there is no kronlog.log here: mark the time first.\n"},
        failure_case{"no_mark", nullptr, "", {"--history"},
                     "kronlog: there is no mark yet (kronlog.dat): mark the time first.\n"},
        failure_case{"no_line_of_the_mark", worked_mark, "measure x\r\n", {"--history"},
                     "kronlog: kronlog.log has no line of the mark in kronlog.dat; try --all.\n"},
        failure_case{"no_mark_in_the_log", nullptr, "damaged\r\n", {"--history", "--all"},
                     "kronlog: kronlog.log holds no mark.\n"},
        failure_case{"a_link", worked_mark, "->", {"--history"},
                     "kronlog: kronlog.log is a symbolic link: not read.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that cannot be written is a failure, said on standard error.
TEST_F(history_test, output_that_cannot_be_written_fails) {
    for (const char* redirect : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        for (const char* arg : {"--help", "--version"}) {
            const int r = start({.redirect = redirect, .args = {arg}});
            EXPECT_EQ(wait_exit(r), 1);
            EXPECT_TRUE(stderr_of(r).starts_with("kronlog: write error: ")) << stderr_of(r);
        }
    }
}

}  // namespace
}  // namespace kronlog::e2e
