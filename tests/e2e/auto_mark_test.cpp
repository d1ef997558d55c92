// kronlog --quiet --auto-mark --ntp, as the timer's service runs it, against chrony's own server
// on the loopback: it marks where there is no mark or the mark's stretch has ended (a restart, a
// sleep, a new frequency), measures where the mark still serves (a step of the clock ends
// nothing), and marks again once the measurements keep disagreeing with the mark. The states the
// checks compare are the mark line's, edited as another boot, a sleep or a change would have
// left them.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "chronyd_server.hpp"
#include "kronlog_fixture.hpp"
#include "log_lines.hpp"

namespace kronlog::e2e {
namespace {

using test::chronyd_server;

// The value of the sample of metric name in text, whatever its labels; NAN if there is none.
double sample(const std::string& text, const std::string& name) {
    for (const std::string& line : split_lines(text))
        if (line.starts_with(name + "{"))
            return std::atof(line.c_str() + line.rfind(' ') + 1);
    return NAN;
}

class auto_mark_test : public kronlog_test {
protected:
    // Runs the real kronlog with args, its clock moved by faketime's offset; the exit status,
    // and the output in out and err.
    int run(const std::vector<std::string>& args, const std::string& faketime = "+0") {
        return run_to_end({.faketime = faketime, .args = args}, out, err);
    }

    // The service's own command.
    int service(const chronyd_server& chronyd, const std::string& faketime = "+0") {
        return run({"--quiet", "--auto-mark", "--ntp", chronyd.server4(), "--metrics",
                    root_path("kronlog.prom")},
                   faketime);
    }

    std::vector<std::string> log() const { return split_lines(read_file(work_path("kronlog.log"))); }

    std::string out;
    std::string err;
};

struct auto_case {
    const char* name;
    // What the log's mark line says of the clock then; nullptr for no mark at all.
    std::string (*mark_line)(const std::string& line);
    const char* why;  // the new mark line's why field, or nullptr where the run measures
    const char* faketime = "+0";  // kronlog's clock against the server's at the run
};

// A case is named by its name in a test's listing.
void PrintTo(const auto_case& c, std::ostream* os) { *os << c.name; }

std::string as_marked(const std::string& line) { return line; }

class auto_mark_table : public auto_mark_test, public ::testing::WithParamInterface<auto_case> {};

// One run of the service after a mark taken against the server: a mark where the stretch ended,
// a measurement where it did not. Either way nothing is printed and the status is 0.
TEST_P(auto_mark_table, marks_only_where_the_mark_no_longer_serves) {
    const auto_case& c = GetParam();
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    if (c.mark_line) {
        ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4()}), 0) << err;
        std::vector<std::string> lines = log();
        ASSERT_EQ(lines.size(), 1u);
        write_file(work_path("kronlog.log"), c.mark_line(lines[0]) + "\r\n");
    }
    const std::string dat = exists(work_path("kronlog.dat")) ? read_file(work_path("kronlog.dat"))
                                                             : "";
    const std::vector<std::string> before = log();

    ASSERT_EQ(service(chronyd, c.faketime), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), before.size() + 1) << read_file(work_path("kronlog.log"));
    const std::string& added = lines.back();
    const std::string prom = read_file(root_path("kronlog.prom"));
    if (c.why) {
        EXPECT_TRUE(added.starts_with("mark ")) << added;
        EXPECT_EQ(field(added, "why"), c.why) << added;
        EXPECT_EQ(field(added, "source"), "ntp:" + chronyd.server4()) << added;
        EXPECT_NE(field(added, "offset"), "") << added;
        if (!dat.empty()) {
            EXPECT_EQ(read_file(work_path("kronlog.dat~")), dat);
        }
        // A mark alone: its offset and time, and no rate from two readings a moment apart.
        EXPECT_NEAR(sample(prom, "kronlog_offset_seconds"), std::stod(field(added, "offset")),
                    1e-6)
            << prom;
        EXPECT_EQ(sample(prom, "kronlog_fit_measurements"), 0) << prom;
        EXPECT_TRUE(std::isnan(sample(prom, "kronlog_drift_ratio"))) << prom;
    } else {
        EXPECT_TRUE(added.starts_with("measure ")) << added;
        EXPECT_EQ(field(added, "mark"), field(before.back(), "mark")) << added;
        EXPECT_EQ(read_file(work_path("kronlog.dat")), dat);
        EXPECT_FALSE(exists(work_path("kronlog.dat~")));
        EXPECT_EQ(sample(prom, "kronlog_fit_measurements"), 1) << prom;
        EXPECT_EQ(sample(prom, "kronlog_last_doubted"), 0) << prom;
    }
}

INSTANTIATE_TEST_SUITE_P(
    states, auto_mark_table,
    ::testing::Values(
        auto_case{"no_mark_file", nullptr, "no-mark"},
        auto_case{"a_mark_line_of_another_boot",
                  [](const std::string& l) { return with_field(l, "boot", "another-boot"); },
                  "restarted"},
        auto_case{"a_sleep_since_the_mark",
                  [](const std::string& l) {
                      return with_field(
                          l, "boot-mono",
                          std::to_string(std::stoll(field(l, "boot-mono")) - 7200'000'000'000LL));
                  },
                  "slept"},
        auto_case{"a_new_freq_since_the_mark",
                  [](const std::string& l) {
                      return with_field(l, "freq",
                                        std::to_string(std::stol(field(l, "freq")) + 65536));
                  },
                  "retuned"},
        // The clock set 5 s ahead since the mark: the step is taken off, and ends nothing.
        auto_case{"a_step_since_the_mark",
                  [](const std::string& l) {
                      return with_field(
                          l, "rt-boot",
                          std::to_string(std::stoll(field(l, "rt-boot")) - 5'000'000'000LL));
                  },
                  nullptr, "+5"},
        auto_case{"a_usable_mark", as_marked, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// While a time service steers the clock its changes of the frequency renew nothing: the run
// measures the offset and gives no rate.
TEST_F(auto_mark_test, a_time_service_changing_the_frequency_renews_nothing) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4()}), 0) << err;
    const std::string mark = log()[0];
    write_file(work_path("kronlog.log"),
               with_field(with_field(mark, "status", "0x2001"), "freq",
                          std::to_string(std::stol(field(mark, "freq")) + 65536)) +
                   "\r\n");
    ASSERT_EQ(run({"--auto-mark", "--ntp", chronyd.server4()}), 0) << err;
    EXPECT_TRUE(log().back().starts_with("measure ")) << log().back();
    EXPECT_NE(out.find("\nNo rate: steered by a time service since the mark.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nClock steered by a time service since the mark; also new tick/freq.\n"),
              std::string::npos)
        << out;
}

// A mark the measurements disagree with: three in a row (the clock two hours from where the mark
// put it). The first is doubted against the mark alone; the later ones, which agree with one
// another, the doubt may let in. Each one doubted is a failure under --quiet, with its line on
// standard error and logged all the same, and the gauge says so; the fourth run marks again and
// logs why.
TEST_F(auto_mark_test, marks_again_after_three_measurements_disagree_with_the_mark) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(service(chronyd), 0) << err;
    ASSERT_EQ(log().size(), 1u);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const int status = service(chronyd, "+7200");
        const bool doubted = field(log().back(), "doubted") == "yes";
        EXPECT_TRUE(doubted || i > 1) << log().back();
        EXPECT_EQ(status, doubted ? 1 : 0);
        EXPECT_EQ(out, "");
        if (doubted) {
            EXPECT_TRUE(err.starts_with("kronlog: " + chronyd.server4() + ": Left out")) << err;
            EXPECT_NE(err.find(field(log().back(), "reading")), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(sample(read_file(root_path("kronlog.prom")), "kronlog_last_doubted"),
                  doubted ? 1 : 0);
    }
    ASSERT_EQ(log().size(), 4u);
    EXPECT_EQ(service(chronyd, "+7200"), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(log().size(), 5u);
    EXPECT_TRUE(log().back().starts_with("mark ")) << log().back();
    EXPECT_EQ(field(log().back(), "why"), "doubted");
    EXPECT_NEAR(std::stod(field(log().back(), "offset")), 7200, 0.01) << log().back();
    // Measured from the new mark, the clock agrees with it.
    EXPECT_EQ(service(chronyd, "+7200"), 0) << err;
    EXPECT_TRUE(log().back().starts_with("measure ")) << log().back();
    EXPECT_EQ(field(log().back(), "doubted"), "");
}

// --auto-mark is a way to measure: it goes with --ntp and not with --mark.
TEST_F(auto_mark_test, goes_with_ntp_alone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--auto-mark"},
          std::vector<std::string>{"--auto-mark", "--mark", "--ntp", "127.0.0.1"},
          std::vector<std::string>{"--auto-mark", "--history"}}) {
        SCOPED_TRACE(args[1 % args.size()]);
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(err, "kronlog: --auto-mark goes with --ntp, without --mark; try 'kronlog "
                       "--help'\n");
    }
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
}

}  // namespace
}  // namespace kronlog::e2e
