// kronlog --ntp and --mark at the command line, against chrony's own server on the loopback and
// against the test responder, with libfaketime moving kronlog's clock away from the server's by
// a known offset: the offset and the rate come out as that offset says, each measurement is
// logged, and a server that gives no usable reply leaves the log as it was.
#include <sys/socket.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "chronyd_server.hpp"
#include "kronlog_fixture.hpp"
#include "log_lines.hpp"
#include "ntp_responder.hpp"
#include "prometheus_tools.hpp"

namespace kronlog::e2e {
namespace {

using test::chronyd_options;
using test::chronyd_server;
using kronlog::ntp_header;
using test::ntp_answer;
using test::ntp_responder;
using test::responder_options;

class ntp_test : public kronlog_test {
protected:
    // Runs the real kronlog with args, kronlog's clock moved by faketime's offset, its standard
    // output to a file; the exit status, and the output in out and err.
    int run(const std::vector<std::string>& args, const std::string& faketime = "+0",
            const std::string& prefix = "") {
        return run_to_end({.faketime = faketime, .prefix = prefix, .args = args}, out, err);
    }

    std::string log() const { return read_file(work_path("kronlog.log")); }

    // Moves the mark of kronlog.dat and the log's last mark line the given seconds back in time,
    // as if it had been taken then, the clock state it logged kept.
    void move_mark_back(long long seconds) {
        std::vector<std::string> lines = split_lines(log());
        ASSERT_FALSE(lines.empty());
        std::string& mark = lines.back();
        ASSERT_TRUE(mark.starts_with("mark ")) << mark;
        const std::string utc = field(mark, "utc");
        const long long sec = std::stoll(utc.substr(0, utc.find('.'))) - seconds;
        const long nsec = std::stol(utc.substr(utc.find('.') + 1));
        const std::time_t t = static_cast<std::time_t>(sec);
        std::tm tm{};
        ASSERT_TRUE(::gmtime_r(&t, &tm));  // the fixture runs kronlog with TZ=UTC
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%d,%d,%d,%ld,%d,%d,%d", tm.tm_hour, tm.tm_min,
                      tm.tm_sec, nsec / 10'000'000, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        char at[48];
        std::snprintf(at, sizeof at, "%lld.%09ld", sec, nsec);
        mark = with_field(with_field(mark, "mark", numbers), "utc", at);
        std::string text;
        for (const std::string& l : lines)
            text += l + "\r\n";
        write_file(work_path("kronlog.log"), text);
        char dat[64];
        std::snprintf(dat, sizeof dat, "%d %d %d %ld\r\n%d %d %d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      nsec / 10'000'000, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        write_file(work_path("kronlog.dat"), dat);
    }

    std::string out;
    std::string err;
};

class ntp_family_test : public ntp_test, public ::testing::WithParamInterface<bool> {};

// The clock 3.25 s behind the server: the first line says so to within 5 ms, and the log's new
// measure line holds the offset, the server and the bound.
TEST_P(ntp_family_test, reports_the_clock_behind_and_logs_it) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark"}, "-3.25"), 0) << err;
    // A day after the mark: seconds after it, a clock 3.25 s behind would have drifted
    // faster than any running clock can, and be left out.
    move_mark_back(86400);
    const std::string server = GetParam() ? chronyd.server6() : chronyd.server4();
    ASSERT_EQ(run({"--ntp", server}, "-3.25"), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 4u) << out;
    EXPECT_TRUE(lines[0].starts_with("The clock is 3.2")) << lines[0];
    EXPECT_NE(lines[0].find(" s behind " + server + ", +- 0.000"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" s (8 of 8 replies).")) << lines[0];
    EXPECT_NEAR(number_after(lines[0], "The clock is "), 3.25, 0.005) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("1 d 0 h 0 min after the mark of ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Rate: ")) << lines[2];

    const std::vector<std::string> logged = split_lines(log());
    ASSERT_EQ(logged.size(), 2u) << log();
    const std::string& m = logged[1];
    EXPECT_TRUE(m.starts_with("measure ")) << m;
    EXPECT_EQ(field(m, "source"), "ntp:" + server);
    EXPECT_EQ(field(m, "server"), GetParam() ? "::1" : "127.0.0.1");
    EXPECT_EQ(field(m, "mark"), field(logged[0], "mark"));
    EXPECT_NEAR(std::stod(field(m, "ahead")), -3.25, 0.005) << m;
    EXPECT_GT(std::stod(field(m, "error")), 0) << m;
    EXPECT_LT(std::stod(field(m, "error")), 0.001) << m;
    EXPECT_GE(std::stod(field(m, "delay")), 0) << m;
    EXPECT_NE(field(m, "boot"), "");
    EXPECT_NE(field(m, "reading"), "");

    // The history reads the line back as a point of the mark.
    ASSERT_EQ(run({"--history"}, "-3.25"), 0) << err;
    EXPECT_NE(out.find(field(m, "reading")), std::string::npos) << out;
    EXPECT_NE(out.find("-3.25"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(loopback, ntp_family_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

// A mark taken against the server with the clock 1 s ahead, moved a day back; a day later the
// clock is 1.0864 s ahead: 0.0864 s in a day is 1.0 ppm fast, fitted from the mark's offset.
TEST_F(ntp_test, gives_the_rate_from_the_offset_kept_at_the_mark) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4()}, "+1.0000"), 0) << err;
    const std::string marked = split_lines(log()).back();
    EXPECT_NEAR(std::stod(field(marked, "offset")), 1.0, 0.005) << marked;
    move_mark_back(86400);

    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "+1.0864"), 0) << err;
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 5u) << out;
    EXPECT_NEAR(number_after(lines[0], "The clock is "), 1.0864, 0.005) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("1 d 0 h 0 min after the mark of ")) << lines[1];
    EXPECT_NE(lines[2].find("ppm (fast)"), std::string::npos) << lines[2];
    EXPECT_NEAR(number_after(lines[2], "Rate: "), 1.0, 0.01) << lines[2];
    EXPECT_NE(lines[2].find("from 1 measurement"), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[4].starts_with("To correct: ")) << lines[4];
    // Where --apply would set it, it says so: unless a time service steers this machine's clock.
    const std::size_t now_line = lines[5] == "Apply with: kronlog --apply" ? 6 : 5;
    ASSERT_GT(lines.size(), now_line) << out;
    // Where the fit puts the clock now: where it was just measured, a second more in 11.6 d.
    EXPECT_TRUE(
        lines[now_line].starts_with("Now about 1.09 s ahead +- 0.01 s; 1 s more in 11.6 d."))
        << lines[now_line];
}

// A mark at .7 of its second and the clock 2.5 s ahead a day later: the elapsed logged is from
// the mark's instant to the nanosecond to the server's time, exact to the hundredth.
TEST_F(ntp_test, counts_from_the_marks_fraction_of_a_second) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark"}), 0) << err;
    std::vector<std::string> lines = split_lines(log());
    ASSERT_EQ(lines.size(), 1u);
    const std::string utc = field(lines[0], "utc");
    write_file(work_path("kronlog.log"),
               with_field(lines[0], "utc", utc.substr(0, utc.find('.')) + ".700000000") + "\r\n");
    move_mark_back(86400);
    const std::string moved = field(split_lines(log())[0], "utc");
    EXPECT_TRUE(moved.ends_with(".700000000")) << moved;
    EXPECT_NE(read_file(work_path("kronlog.dat")).find(" 70\r\n"), std::string::npos);

    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "+2.5"), 0) << err;
    const std::string m = split_lines(log()).back();
    const std::string reading = field(m, "reading");
    const double ahead = std::stod(field(m, "ahead"));
    EXPECT_NEAR(ahead, 2.5, 0.005) << m;
    // The server's time at the reading, less the mark's instant, both as whole seconds and a
    // fraction, lest a double lose the hundredths.
    const double expected =
        static_cast<double>(std::stoll(reading) - std::stoll(moved)) +
        std::stod("0" + reading.substr(reading.find('.'))) - 0.7 - ahead;
    EXPECT_NEAR(std::stod(field(m, "elapsed")), expected, 0.01) << m;
    EXPECT_NEAR(expected, 86400, 5) << m;
}

// A server far from where the mark and the fit put the clock is logged as doubted and left out
// of every fit: told with its id, flagged by --history, fitted once included. After a mark that
// found the clock an hour fast, an hour ahead is no doubt.
TEST_F(ntp_test, a_point_far_from_the_fit_is_left_out_until_included) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4()}, "+3600"), 0) << err;
    move_mark_back(86400);
    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "+3600.0864"), 0) << err;
    EXPECT_EQ(out.find("Left out"), std::string::npos) << out;
    EXPECT_NEAR(number_after(out, "Rate: "), 1.0, 0.01) << out;
    EXPECT_EQ(field(split_lines(log()).back(), "doubted"), "");

    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "-3600"), 0) << err;
    const std::string doubted = split_lines(log()).back();
    EXPECT_EQ(field(doubted, "doubted"), "yes") << doubted;
    const std::string id = field(doubted, "reading");
    // Two hours from where the mark's offset put the clock.
    EXPECT_NE(out.find("\nLeft out: 7200.0"), std::string::npos) << out;
    EXPECT_NE(out.find(" s from where the fit puts the clock; to fit it: kronlog --include " +
                       id + "\n"),
              std::string::npos)
        << out;
    // The good points' fit is unharmed.
    EXPECT_NEAR(number_after(out, "Rate: "), 1.0, 0.01) << out;
    EXPECT_NE(out.find(", from 1 measurement\n"), std::string::npos) << out;

    ASSERT_EQ(run({"--history"}), 0) << err;
    // Its flags stand on the line under its row.
    const std::vector<std::string> lines = split_lines(out);
    std::string flags;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].find(id) != std::string::npos)
            flags = lines[i + 1];
    EXPECT_NE(flags.find("doubted"), std::string::npos) << out;
    EXPECT_NE(out.find(", from 1 measurement\n"), std::string::npos) << out;

    ASSERT_EQ(run({"--include", id}), 0) << err;
    ASSERT_EQ(run({"--history"}), 0) << err;
    EXPECT_NE(out.find(", from 2 measurements\n"), std::string::npos) << out;
}

struct ntp_refusal_case {
    const char* name;
    bool chronyd;           // against a chronyd, or else against the test responder
    bool local;             // the chronyd's "local stratum 10"
    std::vector<ntp_answer> answers;  // the responder's, in turn
    bool closed;            // a port nothing listens on
    const char* reason;     // what the line on standard error says after the server's name
    void (*edit)(ntp_header&) = nullptr;  // what the responder changes in each reply
};

class ntp_refusal_test : public ntp_test, public ::testing::WithParamInterface<ntp_refusal_case> {};

// No usable reply: exit status 1, one line naming the server and why, and the log and the mark
// as they were.
TEST_P(ntp_refusal_test, says_why_and_logs_nothing) {
    const ntp_refusal_case& c = GetParam();
    ASSERT_EQ(run({"--mark"}), 0) << err;
    const std::string before = log();
    const std::string dat = read_file(work_path("kronlog.dat"));

    std::unique_ptr<chronyd_server> chronyd;
    std::unique_ptr<ntp_responder> responder;
    std::string server;
    if (c.chronyd) {
        chronyd = std::make_unique<chronyd_server>(chronyd_options{.local = c.local});
        REQUIRE_CHRONYD(*chronyd);
        server = chronyd->server4();
    } else {
        responder_options o;
        o.real_clock = true;
        o.answers = c.answers;
        o.kiss_code = "DENY";
        o.edit = c.edit;
        responder = std::make_unique<ntp_responder>(o);
        ASSERT_TRUE(responder->ok());
        server = responder->server();
    }
    if (c.closed) {
        // The responder's port once it has gone: nothing listens there.
        responder.reset();
    }
    // The wall time of kronlog alone, without the shell and tmux around it.
    const std::string took = root_path("took");
    const int status = run({"--ntp", server}, "+0", "/usr/bin/time -f %e -o " + took);
    EXPECT_EQ(status, 1) << out;
    if (c.closed) {
        // The host may say at once that nothing listens, or say nothing until the wait is over.
        EXPECT_TRUE(err == "kronlog: " + server + ": no reply in time.\n" ||
                    err == "kronlog: " + server + ": unreachable: Connection refused.\n")
            << err;
    } else {
        EXPECT_EQ(err, "kronlog: " + server + ": " + c.reason + ".\n");
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(log(), before);
    EXPECT_EQ(read_file(work_path("kronlog.dat")), dat);
    if (c.closed) {
        ASSERT_FALSE(read_file(took).empty());
        EXPECT_LT(std::atof(read_file(took).c_str()), 3.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    servers, ntp_refusal_test,
    ::testing::Values(
        ntp_refusal_case{"unsynchronised_chronyd", true, false, {ntp_answer::good}, false,
                     "unsynchronised server"},
        ntp_refusal_case{"wrong_origin", false, false, {ntp_answer::wrong_origin}, false,
                     "reply fails the checks: origin mismatch"},
        ntp_refusal_case{"kiss_of_death", false, false, {ntp_answer::kiss}, false,
                         "kiss-o'-death DENY"},
        ntp_refusal_case{"kiss_of_death_after_two_good_replies", false, false,
                         {ntp_answer::good, ntp_answer::good, ntp_answer::kiss}, false,
                         "kiss-o'-death DENY"},
        ntp_refusal_case{"version_7", false, false, {ntp_answer::good}, false,
                         "reply fails the checks: not NTP version 1 to 4",
                         [](ntp_header& h) { h.version = 7; }},
        ntp_refusal_case{"never_synchronised", false, false, {ntp_answer::good}, false,
                         "unsynchronised server", [](ntp_header& h) { h.reference = 0; }},
        ntp_refusal_case{"far_from_its_reference", false, false, {ntp_answer::good}, false,
                         "reply fails the checks: root distance over 3 s",
                         [](ntp_header& h) { h.root_delay = 0x0007'0000; }},
        ntp_refusal_case{"precision_127", false, false, {ntp_answer::good}, false,
                         "reply fails the checks: clock resolution over 3 s",
                         [](ntp_header& h) { h.precision = 127; }},
        ntp_refusal_case{"closed_port", false, false, {ntp_answer::good}, true,
                         "no reply in time"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ntp_measured_case {
    const char* name;
    std::string samples;
    long long wait_ns;                    // how long the responder takes over each reply
    void (*edit)(ntp_header&);            // what it changes in each reply
    const char* count;                    // the first line's count of replies
    double server_bound;                  // the bound but for the delay: root delay / 2 +
                                          // root dispersion + 2^precision
};

class ntp_measured_test : public ntp_test,
                          public ::testing::WithParamInterface<ntp_measured_case> {};

// Servers that are odd but sound are measured: exit 0, the count of replies on the first line,
// and the bound, printed rounded up to 0.1 ms and logged to the nanosecond, exactly half the
// logged delay plus what the server says of itself.
TEST_P(ntp_measured_test, measures_and_bounds_exactly) {
    const ntp_measured_case& c = GetParam();
    ASSERT_EQ(run({"--mark"}), 0) << err;
    responder_options o;
    o.real_clock = true;
    o.wait_ns = c.wait_ns;
    o.edit = c.edit;
    const ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    ASSERT_EQ(run({"--ntp", responder.server(), "--samples", c.samples}), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(responder.requests(), std::stoi(c.samples));
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 1u) << out;
    const std::vector<std::string> logged = split_lines(log());
    ASSERT_EQ(logged.size(), 2u) << log();
    const std::string& m = logged[1];
    const double delay = std::stod(field(m, "delay"));
    const double bound = delay / 2 + c.server_bound;
    EXPECT_NEAR(std::stod(field(m, "error")), std::ceil(bound * 1e9) / 1e9, 1.5e-9) << m;
    char shown[32];
    std::snprintf(shown, sizeof shown, ", +- %.4f s (", std::ceil(bound * 1e4 - 1e-6) / 1e4);
    EXPECT_NE(lines[0].find(shown), std::string::npos) << lines[0] << " " << m;
    EXPECT_TRUE(lines[0].ends_with(std::string(" s (") + c.count + ").")) << lines[0];
}

// The responder's own root delay 2^-12 s, root dispersion 2^-11 s and precision 2^-24 s.
constexpr double responder_bound = 1.0 / 8192 + 1.0 / 2048 + 1.0 / (1 << 24);

INSTANTIATE_TEST_SUITE_P(
    servers, ntp_measured_test,
    ::testing::Values(
        ntp_measured_case{"stratum_1_gps", "2", 0,
                          [](ntp_header& h) {
                              h.stratum = 1;
                              h.reference_id = 0x47505300u;  // "GPS"
                          },
                          "2 of 2 replies", responder_bound},
        ntp_measured_case{"a_slow_reply_to_one_query", "1", 500'000'000, nullptr, "1 of 1 reply",
                          responder_bound},
        ntp_measured_case{"a_quarter_second_of_root_dispersion", "3", 0,
                          [](ntp_header& h) {
                              h.root_delay = 0;
                              h.root_dispersion = 0x4000;
                          },
                          "3 of 3 replies", 0.25 + 1.0 / (1 << 24)}),
    [](const auto& info) { return std::string(info.param.name); });

// However long the server's name, the first line is printed whole, its bound and count at the
// end. The name is the loopback's address written with 200 leading zeros.
TEST_F(ntp_test, prints_a_long_server_name_whole) {
    ASSERT_EQ(run({"--mark"}), 0) << err;
    responder_options o;
    o.real_clock = true;
    const ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    const std::string server =
        "0x" + std::string(200, '0') + "7f.0.0.1:" + std::to_string(responder.port());
    ASSERT_EQ(run({"--ntp", server, "--samples", "1"}), 0) << err;
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find(" " + server + ", +- 0.00"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" s (1 of 1 reply).")) << lines[0];
    EXPECT_EQ(field(split_lines(log()).back(), "source"), "ntp:" + server);
}

// A server or a number of queries that cannot be, or options that do not go together: status 2
// and the usage's pointer, before any query is sent or anything is marked.
TEST_F(ntp_test, refuses_what_it_cannot_take) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--ntp", "[::1"}, "'[::1' is no server: HOST, HOST:PORT or [ADDRESS]:PORT"},
        {{"--ntp", "127.0.0.1:0"}, "'127.0.0.1:0' is no server: HOST, HOST:PORT or [ADDRESS]:PORT"},
        {{"--ntp", "127.0.0.1", "--samples", "0"}, "'0' is no number of queries: 1 to 100"},
        {{"--ntp", "127.0.0.1", "--samples=101"}, "'101' is no number of queries: 1 to 100"},
        {{"--samples", "4"}, "--samples goes with --ntp"},
        {{"--mark", "--history"},
         "--history, --exclude, --include, --restore-mark, --ntp, --mark and --apply go one at "
         "a time (but --mark --ntp)"},
        {{"--ntp", "127.0.0.1", "--csv"},
         "--history, --exclude, --include, --restore-mark, --ntp, --mark and --apply go one at "
         "a time (but --mark --ntp)"},
        {{"--quiet", "--history"}, "--quiet goes with --ntp or --mark"},
        {{"--mark", "--metrics=m.prom"},
         "--metrics does not go with --mark: only with --ntp or with --history without --all"},
        {{"--history", "--all", "--metrics=m.prom"},
         "--metrics does not go with --all: only with --ntp or with --history without --all"},
    };
    for (const auto& [args, why] : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(err, "kronlog: " + why + "; try 'kronlog --help'\n");
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
    EXPECT_FALSE(exists(work_path("kronlog.log")));
}

// A mark the log has no line of (made by hand, or by an older kronlog): the measurement counts
// from the mark's local time, with the key press's error at the mark, and the checks are
// unavailable; the line is logged all the same.
TEST_F(ntp_test, measures_from_a_mark_without_a_log_line) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    // Ten days ago to the second, in the fixture's zone, UTC.
    const std::time_t then = std::time(nullptr) - 10 * 86400;
    std::tm tm{};
    ASSERT_TRUE(::gmtime_r(&then, &tm));
    char dat[64];
    std::snprintf(dat, sizeof dat, "%d %d %d 0\r\n%d %d %d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    write_file(work_path("kronlog.dat"), dat);
    char when[64];
    std::snprintf(when, sizeof when, "%d-%d-%d %02d:%02d:%02d.00", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    ASSERT_EQ(run({"--ntp", chronyd.server4(), "--samples", "1"}), 0) << err;
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[1], "10 d 0 h 0 min after the mark of " + std::string(when) + ".");
    EXPECT_NE(lines[2].find("from 1 measurement"), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[5].starts_with("Now about ")) << lines[5];
    EXPECT_EQ(lines[6], "Checks unavailable: no log line of this mark.");
    const std::vector<std::string> logged = split_lines(log());
    ASSERT_EQ(logged.size(), 1u) << log();
    EXPECT_EQ(field(logged[0], "checks"), "unavailable");
    std::snprintf(dat, sizeof dat, "%d,%d,%d,0,%d,%d,%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    EXPECT_EQ(field(logged[0], "mark"), dat);
}

TEST_F(ntp_test, without_a_mark_measures_nothing) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    EXPECT_EQ(run({"--ntp", chronyd.server4()}), 1);
    EXPECT_EQ(err, "kronlog: " + chronyd.server4() +
                       ": there is no mark yet (kronlog.dat): mark the time first.\n");
    EXPECT_FALSE(exists(work_path("kronlog.log")));
}

// --mark as choice 3: the mark file, the old one kept, a line saying what was marked, the log's
// mark line; with --ntp the line keeps the offset, its bound and the source.
TEST_F(ntp_test, marks_and_keeps_the_offset_measured_then) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark"}, "2026-03-15 10:20:30.25"), 0) << err;
    EXPECT_EQ(out, "Marked 3-15-2026 10:20:30.25.\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(work_path("kronlog.dat")), "10 20 30 25\r\n3 15 2026");
    std::vector<std::string> lines = split_lines(log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("mark mark=10,20,30,25,3,15,2026 utc=")) << lines[0];
    EXPECT_EQ(field(lines[0], "offset"), "");

    ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4(), "--samples", "2"}, "-0.5"), 0) << err;
    EXPECT_TRUE(out.starts_with("Marked ")) << out;
    EXPECT_NE(out.find("; the clock is 0.5"), std::string::npos) << out;
    EXPECT_NE(out.find(" s behind " + chronyd.server4() + ", +- 0.000"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("; the old mark is kept as kronlog.dat~.\n")) << out;
    EXPECT_EQ(read_file(work_path("kronlog.dat~")), "10 20 30 25\r\n3 15 2026");
    lines = split_lines(log());
    ASSERT_EQ(lines.size(), 2u);
    const std::string& m = lines[1];
    EXPECT_TRUE(m.starts_with("mark mark=")) << m;
    EXPECT_NEAR(std::stod(field(m, "offset")), -0.5, 0.005) << m;
    EXPECT_GT(std::stod(field(m, "error")), 0) << m;
    EXPECT_LT(std::stod(field(m, "error")), 0.001) << m;
    EXPECT_EQ(field(m, "source"), "ntp:" + chronyd.server4());
    EXPECT_EQ(field(m, "server"), "127.0.0.1");
}

// --quiet: a failure is still its one line on standard error, and a success says nothing at all.
TEST_F(ntp_test, quiet_tells_only_a_failure) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    const std::string server = chronyd.server4();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--quiet", "--ntp", server}, 1,
         "kronlog: " + server + ": there is no mark yet (kronlog.dat): mark the time first.\n"},
        {{"--quiet", "--mark", "--ntp", server}, 0, ""},
        {{"--ntp", server, "--quiet"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
    }
    const std::vector<std::string> lines = split_lines(log());
    ASSERT_EQ(lines.size(), 2u) << log();
    EXPECT_TRUE(lines[1].starts_with("measure ")) << lines[1];
}

// The value of the sample of metric name with labels in text, the exposition format; NAN if
// there is none.
double sample(const std::string& text, const std::string& name_and_labels) {
    for (const std::string& line : split_lines(text))
        if (line.starts_with(name_and_labels + " "))
            return std::atof(line.c_str() + name_and_labels.size() + 1);
    return NAN;
}

// A day's measurement against chronyd written with --metrics into node_exporter's textfile
// directory: promtool finds nothing to lint, node_exporter serves the figures, and they are what
// --history prints of the same stretch; --history --metrics writes the same rate.
TEST_F(ntp_test, metrics_reach_node_exporter_as_the_history_gives_them) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    std::string why;
    const std::string promtool = test::promtool_binary(why);
    if (promtool.empty())
        GTEST_SKIP() << why;
    const std::string dir = root_path("textfile");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const test::node_exporter exporter(dir);
    if (!exporter.unavailable().empty())
        GTEST_SKIP() << exporter.unavailable();
    ASSERT_EQ(exporter.error(), "");

    ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4()}, "+1.0000"), 0) << err;
    move_mark_back(86400);
    const std::string prom = dir + "/kronlog.prom";
    ASSERT_EQ(run({"--ntp", chronyd.server4(), "--metrics", prom}, "+1.0864"), 0) << err;
    const std::string written = read_file(prom);
    const test::tool_output lint = test::run_tool({promtool, "check", "metrics"}, written);
    EXPECT_EQ(lint.status, 0) << lint.text;
    EXPECT_EQ(lint.text, "") << written;

    const std::string scraped = exporter.get("/metrics");
    const std::string labels = "{auth=\"none\",server=\"" + chronyd.server4() + "\",source=\"ntp\"}";
    ASSERT_NE(scraped.find("kronlog_drift_ratio" + labels), std::string::npos) << scraped;

    ASSERT_EQ(run({"--history"}, "+1.0864"), 0) << err;
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 5u) << out;
    const std::string& rate = lines[3];
    ASSERT_TRUE(rate.starts_with("  Rate: ")) << out;
    EXPECT_NEAR(sample(scraped, "kronlog_drift_ratio" + labels) * 1e6,
                number_after(rate, "Rate: "), 5e-7)
        << rate;
    // The printed bound is the gauge's rounded up at its sixth decimal.
    const double bound_gauge = sample(scraped, "kronlog_drift_bound_ratio" + labels) * 1e6;
    EXPECT_GE(number_after(rate, "+- "), bound_gauge - 1e-12) << rate;
    EXPECT_LT(number_after(rate, "+- "), bound_gauge + 1e-6) << rate;
    EXPECT_EQ(sample(scraped, "kronlog_fit_measurements" + labels), number_after(rate, "from "))
        << rate;
    // The row of the measurement: its offset, with three decimals, in the third column.
    std::istringstream row(lines[2]);
    std::string date, time, days, d, span;
    double offset = NAN;
    row >> date >> time >> days >> d >> span >> offset;
    EXPECT_NEAR(sample(scraped, "kronlog_offset_seconds" + labels), offset, 0.0005) << lines[2];
    EXPECT_NEAR(sample(scraped, "kronlog_offset_estimate_seconds" + labels), 1.0864, 0.01)
        << scraped;
    EXPECT_EQ(sample(scraped, "kronlog_undisturbed" + labels), 1) << scraped;

    ASSERT_EQ(run({"--history", "--metrics", root_path("history.prom")}, "+1.0864"), 0) << err;
    const std::string again = read_file(root_path("history.prom"));
    EXPECT_EQ(sample(again, "kronlog_drift_ratio" + labels),
              sample(written, "kronlog_drift_ratio" + labels))
        << again;
}

}  // namespace
}  // namespace kronlog::e2e
