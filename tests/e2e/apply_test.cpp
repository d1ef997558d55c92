// kronlog --apply as the real binary runs it, with the C library's adjtimex replaced by the test
// double (tests/doubles/timex_double.cpp), which answers from a state file and records every
// setting, and without CAP_SYS_TIME as every run: a correction measured against chronyd is set
// and logged, and two more measurements of a clock that no longer drifts leave nothing of the
// drift beyond its bound; the last correction is set again after a restart, the defaults are
// set back, a dry run sets nothing, and a refusal leaves the log as it was.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "chronyd_server.hpp"
#include "kronlog_fixture.hpp"
#include "log_lines.hpp"

namespace kronlog::e2e {
namespace {

using test::chronyd_server;

// The seven numbers of a mark at the UTC instant utc ("SEC.NSEC"), as the fixture's TZ=UTC
// shows it, for the log and for kronlog.dat.
struct mark_numbers {
    std::string field;
    std::string dat;
};
mark_numbers numbers_of(long long sec, long nsec) {
    const std::time_t t = static_cast<std::time_t>(sec);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char f[64];
    char d[64];
    std::snprintf(f, sizeof f, "%d,%d,%d,%ld,%d,%d,%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  nsec / 10'000'000, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    std::snprintf(d, sizeof d, "%d %d %d %ld\r\n%d %d %d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  nsec / 10'000'000, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return {f, d};
}

std::string moved(const std::string& instant, long long seconds) {
    const std::size_t point = instant.find('.');
    return std::to_string(std::stoll(instant.substr(0, point)) - seconds) + instant.substr(point);
}

class apply_test : public kronlog_test {
protected:
    void SetUp() override {
        kronlog_test::SetUp();
        set_kernel(10000, 0);
    }

    // The kernel's tick and freq as the double answers them, STA_UNSYNC set.
    void set_kernel(long tick, long freq) {
        write_file(root_path("timex"),
                   std::to_string(tick) + " " + std::to_string(freq) + " 40\n");
    }
    std::string kernel() const { return read_file(root_path("timex")); }
    std::string calls() const {
        return exists(root_path("calls")) ? read_file(root_path("calls")) : "";
    }

    // Runs the real kronlog with args, adjtimex the double's, its clock moved by faketime.
    int run(const std::vector<std::string>& args, const std::string& faketime = "+0",
            const std::vector<std::string>& env = {}) {
        std::vector<std::string> all = {"KRONLOG_TEST_TIMEX_STATE=" + root_path("timex"),
                                        "KRONLOG_TEST_TIMEX_CALLS=" + root_path("calls")};
        all.insert(all.end(), env.begin(), env.end());
        return run_to_end(
            {.faketime = faketime, .env = all, .preload = KRONLOG_TIMEX_DOUBLE, .args = args}, out,
            err);
    }

    std::string log() const { return read_file(work_path("kronlog.log")); }

    // This machine's clock state as kronlog logs it, from a mark made here.
    std::string here() {
        EXPECT_EQ(run({"--mark"}), 0) << err;
        return split_lines(log()).back();
    }

    // Every line of the log the given seconds earlier, as if all had happened then, the clock
    // states kept: the mark, its measurements and its corrections, and kronlog.dat with them.
    void move_back(long long seconds) {
        std::vector<std::string> lines = split_lines(log());
        ASSERT_FALSE(lines.empty());
        ASSERT_TRUE(lines[0].starts_with("mark ")) << lines[0];
        const std::string utc = moved(field(lines[0], "utc"), seconds);
        const mark_numbers n = numbers_of(std::stoll(utc), std::stol(utc.substr(utc.find('.') + 1)));
        std::string text;
        for (std::string l : lines) {
            for (const char* key : {"utc", "reading"})
                if (!field(l, key).empty())
                    l = with_field(l, key, moved(field(l, key), seconds));
            l = with_field(l, "mark", n.field);
            text += l + "\r\n";
        }
        write_file(work_path("kronlog.log"), text);
        write_file(work_path("kronlog.dat"), n.dat);
    }

    std::string out;
    std::string err;
};

// The clock gains 0.1 s a day until the correction, then keeps its time: what is left after it
// is within its bound of nothing.
TEST_F(apply_test, a_correction_measured_against_chronyd_leaves_nothing_of_the_drift) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark", "--ntp", chronyd.server4()}, "+1.0"), 0) << err;
    move_back(2 * 86400);
    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "+1.2"), 0) << err;
    EXPECT_NEAR(number_after(out, "Rate: "), 1.157, 0.01) << out;
    EXPECT_NE(out.find("\nApply with: kronlog --apply\n"), std::string::npos) << out;

    ASSERT_EQ(run({"--apply"}, "+1.2"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(out.starts_with("Set tick 10000 and frequency -758")) << out;
    EXPECT_NE(out.find(" (was 10000, 0): the clock ran 1.15"), std::string::npos) << out;
    // One call, of tick and freq alone (ADJ_TICK | ADJ_FREQUENCY), which the kernel now holds.
    const std::vector<std::string> set = split_lines(calls());
    ASSERT_EQ(set.size(), 1u) << calls();
    EXPECT_TRUE(set[0].starts_with("modes=0x4002 tick=10000 freq=-758")) << set[0];
    const std::string freq = field(set[0], "freq");
    EXPECT_EQ(kernel(), "10000 " + freq + " 40\n");
    const std::string corrected = split_lines(log()).back();
    EXPECT_TRUE(corrected.starts_with("correction kind=apply ")) << corrected;
    EXPECT_EQ(field(corrected, "freq"), freq);
    EXPECT_EQ(field(corrected, "was"), "10000,0");
    EXPECT_NEAR(std::stod(field(corrected, "offset")), 1.2, 0.005) << corrected;

    // Two days on and a day more, the clock as far ahead as it was at the correction.
    move_back(2 * 86400);
    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "+1.2"), 0) << err;
    EXPECT_NE(out.find("\nAfter the correction, what is left: "), std::string::npos) << out;
    EXPECT_NE(out.find("4 d 0 h 0 min after the mark of "), std::string::npos) << out;
    move_back(86400);
    ASSERT_EQ(run({"--ntp", chronyd.server4()}, "+1.2"), 0) << err;
    EXPECT_NE(out.find("from 2 measurements"), std::string::npos) << out;

    ASSERT_EQ(run({"--history"}), 0) << err;
    EXPECT_NE(out.find("\nCorrected "), std::string::npos) << out;
    const std::size_t left_at = out.find("  After the correction, what is left: ");
    ASSERT_NE(left_at, std::string::npos) << out;
    const std::string left = out.substr(left_at, out.find('\n', left_at) - left_at);
    const double rest = number_after(left, "what is left: ");
    const double bound = number_after(left, "+- ");
    EXPECT_GT(bound, 0) << left;
    EXPECT_LE(std::fabs(rest), bound) << left;
    // Nothing is left to correct, so none is offered.
    EXPECT_EQ(out.find("Apply with:"), std::string::npos) << out;
    EXPECT_EQ(split_lines(calls()).size(), 1u) << calls();
}

// A log of a mark and two measurements a day apart against a server, the clock gaining 0.1 s a
// day, logged on this machine's boot; boot replaces the boot id where given.
std::string fast_log(const std::string& state_line, const std::string& boot = "") {
    std::string state = state_line.substr(state_line.find(" boot="));
    if (!boot.empty())
        state = with_field(state, "boot", boot);
    const std::time_t now = std::time(nullptr);
    const long long mark_at = static_cast<long long>(now) - 2 * 86400;
    const mark_numbers n = numbers_of(mark_at, 0);
    const auto measure = [&](long long at, const char* ahead) {
        return "measure mark=" + n.field + " source=ntp:s server=127.0.0.1 reference=" +
               numbers_of(at, 0).field + " reading=" + std::to_string(at) + ".000000000 ahead=" +
               ahead + " elapsed=0 error=0.000100000 delay=0.000100000 checks=none step=0 " +
               "slept=0 sync=no" + state + "\r\n";
    };
    return "mark mark=" + n.field + " utc=" + std::to_string(mark_at) + ".000000000" + state +
           " offset=1.000000 error=0.000100000 source=ntp:s server=127.0.0.1\r\n" +
           measure(mark_at + 86400, "1.100000") + measure(mark_at + 2 * 86400 - 60, "1.200000");
}


TEST_F(apply_test, a_dry_run_tells_and_sets_nothing) {
    const std::string written = fast_log(here());
    write_file(work_path("kronlog.log"), written);
    write_file(work_path("kronlog.dat"),
               numbers_of(std::stoll(field(written, "utc")), 0).dat);
    ASSERT_EQ(run({"--apply", "--dry-run"}), 0) << err;
    EXPECT_TRUE(out.starts_with("Would set tick 10000 and frequency -758")) << out;
    EXPECT_TRUE(out.ends_with(" fast. Nothing was set.\n")) << out;
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(kernel(), "10000 0 40\n");
    EXPECT_EQ(log(), written);
}

// Without the right the kernel refuses: said in one line, nothing logged.
TEST_F(apply_test, a_refused_call_leaves_the_log_as_it_was) {
    const std::string written = fast_log(here());
    write_file(work_path("kronlog.log"), written);
    write_file(work_path("kronlog.dat"),
               numbers_of(std::stoll(field(written, "utc")), 0).dat);
    ASSERT_EQ(run({"--apply"}, "+0", {"KRONLOG_TEST_TIMEX_REFUSE=1"}), 1);
    EXPECT_EQ(err, "kronlog: not applied: needs root or CAP_SYS_TIME.\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(log(), written);
    EXPECT_EQ(split_lines(calls()).size(), 1u) << calls();
    EXPECT_EQ(kernel(), "10000 0 40\n");
}

// After a restart (the log's lines of another boot) the kernel is back at its defaults: the
// last correction is set again and logged; the defaults are set back on asking.
TEST_F(apply_test, saved_after_a_restart_and_nominal) {
    const std::string state = here();
    const std::string written = fast_log(state);
    write_file(work_path("kronlog.log"), written);
    write_file(work_path("kronlog.dat"),
               numbers_of(std::stoll(field(written, "utc")), 0).dat);
    ASSERT_EQ(run({"--apply"}), 0) << err;
    const std::string freq = field(split_lines(calls()).back(), "freq");

    // The same log as written in the boot before this one.
    std::string before;
    for (const std::string& l : split_lines(log()))
        before += with_field(l, "boot", "00000000-0000-4000-8000-000000000001") + "\r\n";
    write_file(work_path("kronlog.log"), before);
    set_kernel(10000, 0);
    ASSERT_EQ(run({"--apply"}), 1);
    EXPECT_EQ(err, "kronlog: not applied: no correction is advised: the machine restarted "
                   "since the mark; mark again.\n");
    ASSERT_EQ(run({"--apply=saved"}), 0) << err;
    EXPECT_TRUE(out.starts_with("Set tick 10000 and frequency " + freq + " again (was 10000, 0), "
                                "as set "))
        << out;
    EXPECT_EQ(kernel(), "10000 " + freq + " 40\n");
    std::vector<std::string> lines = split_lines(log());
    EXPECT_TRUE(lines.back().starts_with("correction kind=saved ")) << lines.back();
    EXPECT_EQ(field(lines.back(), "freq"), freq);
    EXPECT_EQ(field(lines.back(), "boot"), field(state, "boot"));

    ASSERT_EQ(run({"--apply=nominal"}), 0) << err;
    EXPECT_EQ(out, "Set tick 10000 and frequency 0, the kernel's defaults (was 10000, " + freq +
                       ").\n");
    EXPECT_EQ(kernel(), "10000 0 40\n");
    lines = split_lines(log());
    EXPECT_TRUE(lines.back().starts_with("correction kind=nominal ")) << lines.back();
    const std::vector<std::string> set = split_lines(calls());
    ASSERT_EQ(set.size(), 3u) << calls();
    EXPECT_EQ(set[1], "modes=0x4002 tick=10000 freq=" + freq);
    EXPECT_EQ(set[2], "modes=0x4002 tick=10000 freq=0");
}

}  // namespace
}  // namespace kronlog::e2e
