// kronlog --apply against the fake clock: the correction the fit advises set with one call and
// logged as a correction line that begins the mark's next stretch; every refusal told in one
// line with nothing set and the log byte for byte as it was; --apply=saved, --apply=nominal and
// --dry-run.
#include <gtest/gtest.h>
#include <sys/timex.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/apply.hpp"
#include "cli/history.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

// The log lines carry the fake clock's own boot id, so the mark, the measurements and the running
// kernel agree until a test changes fake_clock::boot_id.
const std::string boot = fake_clock::default_boot_id;
// The text starts with a space because it is appended straight after the last field of a line.
// freq counts 65536 to the ppm, so 655360 is 10 ppm; a different freq or boot id here makes a line
// from a retuned or restarted kernel.
std::string state_of(long freq = 0, const std::string& b = boot) {
    return " boot=" + b + " rt-boot=0 boot-mono=0 tick=10000 freq=" + std::to_string(freq) +
           " hz=100 status=0x40";
}

const std::time_t mark_at = utc(2025, 11, 1, 12, 0, 0);
constexpr long day = 86400;

// Gives hour, minute, second, hundredths, month, day and year, the order of a mark= field. A
// time_t has whole seconds, so the hundredths are 0; mark_at becomes 12,0,0,0,11,1,2025.
std::string seven_of(std::time_t at) {
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,0,%d,%d,%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return text;
}

// The constants here build on one another (boot, mark_at, mark_numbers, mark_line) and are
// initialised in the order they are written, so each must stay below those it uses.
const std::string mark_numbers = seven_of(mark_at);
// The clock is already 1 s ahead at the mark. Drift is what a later measurement shows beyond that
// second: 1.1 a day on means 0.1 s gained.
const std::string mark_line = "mark mark=" + mark_numbers + " utc=" + std::to_string(mark_at) +
                              ".000000000" + state_of() +
                              " offset=1.000000 error=0.000100000 source=ntp:s server=127.0.0.1";

// A measurement against a server read at at with the clock ahead seconds; more is added.
std::string measure(std::time_t at, double ahead, const std::string& more = "",
                    const std::string& state = state_of(), double error = 0.0001) {
    char text[256];
    std::snprintf(text, sizeof text,
                  " reading=%lld.000000000 ahead=%.6f elapsed=0 error=%.9f delay=0.000100000",
                  static_cast<long long>(at), ahead, error);
    // more goes in before checks= and needs a leading space of its own, as in " doubted=yes". No
    // line ending is added, so callers put "\r\n" after each line.
    return "measure mark=" + mark_numbers + " source=ntp:s server=127.0.0.1 reference=" +
           seven_of(at) + text + more + " checks=none step=0 slept=0 sync=no" + state;
}

// The clock gaining 0.1 s a day, 1.157407 ppm, measured a day and two days after the mark.
std::string fast_log() {
    // Offsets of 1.0, 1.1 and 1.2 s lie on one straight line, so the fit's rate is 0.1 / 86400 =
    // 1.157407e-6. The text ends with a line ending, so that a test can append further lines to
    // it.
    return mark_line + "\r\n" + measure(mark_at + day, 1.1) + "\r\n" +
           measure(mark_at + 2 * day, 1.2) + "\r\n";
}

// The same seven numbers as seven_of, in the two-line form of kronlog.dat, so that the mark file
// and the log's mark line name one mark. The second line has no ending.
std::string dat_of(std::time_t at) {
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d 0\r\n%d %d %d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return text;
}

// A log that is not there gives a text no log holds, so a comparison fails and shows it instead of
// reading an empty optional.
std::string log_text() { return file_text("kronlog.log").value_or("(no log)"); }

struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Takes over the stream and closes it. The rewind is needed because the command left the position
// at the end of what it wrote, and a stream must be repositioned between writing and reading.
std::string text_of(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// Each test gets a directory of its own with a mark file in it, and a fake clock 10 s after the
// second measurement of fast_log. The log is left for the test to write, since its absence is a
// case too.
class CliApply : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so no test writes its files
        // without a directory of its own.
        ASSERT_TRUE(dir_.ok());
        // The 10 s after the last measurement make the command carry the offset forward to the
        // moment of the correction, which the tests check.
        fake_clock::reset(mark_at + 2 * day + 10);
        write_file("kronlog.dat", dat_of(mark_at));
    }
    // The fake clock's state is shared by the tests of the program, so a changed tick, boot id or
    // refusal must not outlast the test.
    void TearDown() override { fake_clock::reset(); }

    // Runs the command on temporary streams and collects what it printed. The status is taken
    // first, since the streams may be read, and closed, only after the command has returned.
    run_result run(apply_mode mode, bool dry_run = false) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = apply_command(mode, dry_run, out, err);
        return {status, text_of(out), text_of(err)};
    }

    // The mark's numbers come from gmtime_r and the expected messages give times of day, so both
    // hold only while local time is UTC.
    tz_scope tz_{"UTC"};
    temp_cwd dir_{"kronlog-apply"};
};

// The fit's correction is set in one call and logged; the stretch after it starts where the fit
// put the clock.
TEST_F(CliApply, SetsTheAdvisedCorrectionAndLogsIt) {
    write_file("kronlog.log", fast_log());
    const run_result r = run(apply_mode::advised);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 1.157407 ppm fast: (1 / (1 + 1.157407e-6) - 1) x 65536e6 = -75851.8 of freq.
    EXPECT_EQ(r.out, "Set tick 10000 and frequency -75852 (was 10000, 0): the clock ran 1.1574 "
                     "ppm +- 0.0009 fast.\n");
    // The count takes in calls that set something, refused ones too, but not reads of the kernel's
    // state: 1 means tick and freq went in together.
    EXPECT_EQ(fake_clock::adjusts, 1);
    EXPECT_EQ(fake_clock::tick, 10000);
    EXPECT_EQ(fake_clock::freq, -75852);
    const std::string log = log_text();
    // The old log must still stand in front byte for byte; what follows it is the new line, which
    // is parsed without its line ending.
    ASSERT_TRUE(log.starts_with(fast_log()));
    std::string line = log.substr(fast_log().size());
    ASSERT_TRUE(line.ends_with("\r\n")) << line;
    line.resize(line.size() - 2);
    const auto c = parse_correction_line(line);
    ASSERT_TRUE(c) << line;
    EXPECT_EQ(c->kind, correction_kind::apply);
    // was_tick and was_freq hold the values before the setting, while state is the kernel's after
    // it, the one that later measurements are compared with.
    EXPECT_EQ(c->was_tick, 10000);
    EXPECT_EQ(c->was_freq, 0);
    EXPECT_EQ(c->state.freq, -75852);
    EXPECT_NEAR(c->ppm, 1.157407, 1e-5);
    // placed says that the line knows where the clock stood at the correction. The next stretch
    // starts from that offset.
    ASSERT_TRUE(c->placed);
    // 10 s after the last measurement, at 1.157 ppm.
    EXPECT_NEAR(c->offset, 1.2 + 10 * 1.157407e-6, 1e-6);
    // The 10 s add 0.0000116 s to 1.2, more than the 1e-6 allowed above, so repeating the last
    // measured offset would not pass. The bound must be there, but stay near the measurements'
    // 0.0001 s error.
    EXPECT_GT(c->offset_bound, 0);
    EXPECT_LT(c->offset_bound, 0.001);
}

// The correction as the history reads it back: the stretch before it ends there, and the
// measurements after it, of a clock that no longer drifts, give what is left, within its bound
// of 0. A new tick or freq not told by a correction line ends the stretch as before.
TEST_F(CliApply, BeginsTheNextStretchAtTheCorrection) {
    write_file("kronlog.log", fast_log());
    ASSERT_EQ(run(apply_mode::advised).status, 0);
    // Measurements after the correction must carry the new freq; with the old one they would count
    // as taken under another tuning.
    const std::string corrected = state_of(-75852);
    const std::time_t at = mark_at + 2 * day + 10;
    const double offset = 1.2 + 10 * 1.157407e-6;
    // The offset grows by 0.00001 s in two days, about 0.00006 ppm, far inside what errors of
    // 0.0001 s can tell from 0.
    std::string log = log_text() + measure(at + day, offset, "", corrected) +
                      "\r\n" + measure(at + 2 * day, offset + 0.00001, "", corrected) + "\r\n";
    // Feeds the lines to a builder one by one and finishes the open stretch. Each line of text
    // must end in "\r\n", since the next one is looked for two characters after the ending found.
    const auto stretch_of = [&](const std::string& text) {
        history_builder h;
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t end = text.find("\r\n", from);
            add_line(h, std::string_view(text).substr(from, end - from));
            from = end + 2;
        }
        // The correction belongs to the same mark, so it opens no second entry; the stretch it
        // ended is kept in earlier.
        EXPECT_EQ(h.open.size(), 1u);
        // A copy is finished, so the builder's own entry stays as the lines left it.
        stretch s = h.open.begin()->second;
        finish_stretch(s, h);
        return s;
    };
    const stretch s = stretch_of(log);
    ASSERT_TRUE(s.corrected);
    // The stretch before the correction keeps its own fit, with the rate that led to the
    // correction, apart from the fit of what is left.
    ASSERT_EQ(s.earlier.size(), 1u);
    EXPECT_NEAR(s.earlier[0].fit.ppm, 1.157407, 1e-5);
    // Time since the mark is counted on the reference, not on the drifting clock: of the 172810 s
    // the clock went through, 0.2 s was gain, which leaves 172809.8.
    EXPECT_NEAR(s.since_mark, 2 * day + 10 - (offset - 1.0), 1e-3);
    ASSERT_TRUE(s.fit.known);
    // The correction itself is the first point of the new stretch, with the two measurements after
    // it as points 1 and 2.
    EXPECT_EQ(s.fitted, 3);
    EXPECT_LE(std::fabs(s.fit.ppm), s.fit.bound) << s.fit.ppm << " +- " << s.fit.bound;
    EXPECT_LT(s.fit.bound, 0.01);
    // The first measurement after it lies a day after the correction, 3 d after the mark.
    EXPECT_NEAR(s.points[1].elapsed, day, 1e-3);

    // --history: the stretch before, the correction, the rows after it timed from the mark, and
    // what is left.
    char* text = nullptr;
    std::size_t size = 0;
    // The buffer and its size are good only once the stream is closed, and the buffer is then the
    // caller's to free. That is why the text is copied between fclose and free.
    std::FILE* out = ::open_memstream(&text, &size);
    // Now is three days after the correction, which came 2 d 10 s after the mark: 5 d 0 h 0 min in
    // the heading.
    print_stretch(s, {false, false, false}, {at + 3 * day, 0}, out);
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_TRUE(printed.starts_with("Mark 1: 11-1-2025 12:00:00.00, 5 d 0 h 0 min ago\n"))
        << printed;
    EXPECT_NE(printed.find("\n  Rate: 1.157"), std::string::npos) << printed;
    // The offset is 1.2000116 s, shown to five places as 1.20001.
    EXPECT_NE(printed.find("\nCorrected 11-3-2025 12:00:10.00: tick 10000 and frequency -75852 "
                           "(was 10000, 0), for 1.1574 ppm +- 0.0009 fast; the clock 1.20001 s "
                           "ahead +- 0.00010 s then.\n"),
              std::string::npos)
        << printed;
    // The first row after the correction is 172809.8 + 86400 s from the mark, 3 d 00:00:09.8,
    // which rounds to 10 s.
    EXPECT_NE(printed.find("    3 d 00:00:10 "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n  After the correction, what is left: "), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("0 (time after the correction)"), std::string::npos) << printed;

    // freq goes from -75852 to -70000 with no correction line to explain it, so the measurement is
    // flagged and left out of the fit.
    log += measure(at + 3 * day, offset, "", state_of(-70000)) + "\r\n";
    const stretch retuned = stretch_of(log);
    EXPECT_TRUE(retuned.points.back().flags & flag_retuned);
    EXPECT_FALSE(retuned.points.back().fitted);
}

struct refusal_case {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::function<std::string()> log;  // the log there
    // Called in the test's body, because SetUp resets the fake clock and would undo anything done
    // earlier. It is empty where the clock stays as it is.
    std::function<void()> clock;       // what the clock's state is
    std::string err;                   // the one line on standard error
    // 0 where the command refuses by itself, 1 where it asks the kernel and the kernel refuses.
    int calls = 0;                     // settings asked of the kernel
};

// GoogleTest finds this by its name and prints the case's name in place of the struct's bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// CliApply already derives from ::testing::Test, so the parameter comes in through the interface
// class and not through TestWithParam, which would bring in a second Test.
class CliApplyRefusal : public CliApply, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(CliApplyRefusal, SetsNothingLogsNothingAndSaysWhy) {
    const refusal_case& c = GetParam();
    const std::string log = c.log();
    write_file("kronlog.log", log);
    if (c.clock)
        c.clock();
    // Taken after the case has changed the clock, as new_tick_or_freq sets freq itself: the
    // command must leave what it found, not the defaults.
    const long tick = fake_clock::tick;
    const long freq = fake_clock::freq;
    const run_result r = run(apply_mode::advised);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(log_text(), log);
    EXPECT_EQ(fake_clock::adjusts, c.calls);
    EXPECT_EQ(fake_clock::tick, tick);
    EXPECT_EQ(fake_clock::freq, freq);
}

// The clock ahead by offset + ppm x t after the mark, a day and two days on.
std::string log_at_rate(double ppm, double error = 0.0001) {
    // The offset at the mark is the 1 of mark_line. At -600 ppm the clock is 1 - 51.84 = -50.84 s
    // ahead after a day; at 1 ppm it gains 0.1728 s in two days, lost in an error of 0.5 s.
    return mark_line + "\r\n" + measure(mark_at + day, 1 + ppm * 1e-6 * day, "", state_of(), error) +
           "\r\n" + measure(mark_at + 2 * day, 1 + ppm * 2e-6 * day, "", state_of(), error) +
           "\r\n";
}

// The cases fall in three groups: the log gives no advice, the advice may not be set, or the
// kernel refuses. At 150000 the reference runs 0.85 s for each second of the clock, so the tick
// would have to drop by 15 %, past the 10 % the kernel takes. The machine's restart, sleep and
// retuning come from the clock alone, with the log left as fast_log.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CliApplyRefusal,
    ::testing::Values(
        refusal_case{"too_few_measurements", [] { return mark_line + "\r\n"; }, nullptr,
                     "kronlog: not applied: no correction is advised: too few measurements for "
                     "a rate; measure again later.\n"},
        refusal_case{"within_its_error", [] { return log_at_rate(1.0, 0.5); }, nullptr,
                     "kronlog: not applied: no correction is advised: the rate is within its "
                     "error; measure again later.\n"},
        refusal_case{"doubted_today",
                     [] {
                         // The doubted reading lies 5 s after the last good one and 5 s before
                         // now. The message names it by its reading, which is the id that
                         // --exclude and --include take.
                         return fast_log() + measure(mark_at + 2 * day + 5, 3601, " doubted=yes") +
                                "\r\n";
                     },
                     nullptr,
                     "kronlog: not applied: no correction is advised: measurement " +
                         std::to_string(mark_at + 2 * day + 5) +
                         ".000000000 looks mistyped; --exclude or --include it first.\n"},
        refusal_case{"restarted", fast_log, [] { fake_clock::boot_id = "another-boot"; },
                     "kronlog: not applied: no correction is advised: the machine restarted "
                     "since the mark; mark again.\n"},
        refusal_case{"slept", fast_log, [] { fake_clock::boot_mono = 5'000'000'000; },
                     "kronlog: not applied: no correction is advised: the machine slept since "
                     "the mark; mark again.\n"},
        refusal_case{"new_tick_or_freq", fast_log, [] { fake_clock::freq = 655360; },
                     "kronlog: not applied: no correction is advised: the kernel's correction "
                     "changed since the mark; mark again.\n"},
        refusal_case{"phase_locked_loop", fast_log, [] { fake_clock::synchronised = true; },
                     "kronlog: not applied: a time service steers the clock (its phase-locked "
                     "loop is on); stop it first (systemctl stop systemd-timesyncd chrony "
                     "ntp).\n"},
        refusal_case{"frequency_locked_loop", fast_log, [] { fake_clock::more_status = STA_FLL; },
                     "kronlog: not applied: a time service steers the clock (its "
                     "frequency-locked loop is on); stop it first (systemctl stop "
                     "systemd-timesyncd chrony ntp).\n"},
        refusal_case{"over_500_ppm", [] { return log_at_rate(-600); }, nullptr,
                     "kronlog: not applied: the correction would be 600.0 ppm in all, over 500 "
                     "ppm: a clock that far off has a fault to look for.\n"},
        refusal_case{"beyond_the_kernel", [] { return log_at_rate(150000); }, nullptr,
                     "kronlog: not applied: the correction is beyond what the kernel takes (a "
                     "tick more than 10 % from nominal): a clock that far off has a fault to "
                     "look for.\n"},
        refusal_case{"state_unreadable", fast_log, [] { fake_clock::adjtimex_fails = true; },
                     "kronlog: not applied: the kernel's tick and frequency could not be "
                     "read.\n"},
        refusal_case{"without_the_right", fast_log, [] { fake_clock::refuse_adjust = EPERM; },
                     "kronlog: not applied: needs root or CAP_SYS_TIME.\n", 1},
        refusal_case{"another_error", fast_log, [] { fake_clock::refuse_adjust = EINVAL; },
                     "kronlog: not applied: Invalid argument.\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the two files is missing in turn: first the mark file stands without a log, then the log
// without a mark file. The two have messages of their own.
TEST_F(CliApply, NoMarkOrNoLogIsRefused) {
    run_result r = run(apply_mode::advised);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kronlog: not applied: there is no kronlog.log here: mark the time first.\n");
    write_file("kronlog.log", fast_log());
    ASSERT_EQ(::unlink("kronlog.dat"), 0);
    r = run(apply_mode::advised);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("kronlog: not applied: there is no mark yet")) << r.err;
    EXPECT_EQ(log_text(), fast_log());
    EXPECT_EQ(fake_clock::adjusts, 0);
}

// A correction the log does not take is taken back: it would end the stretch unexplained, and
// could never be set again at boot.
TEST_F(CliApply, ASettingTheLogDoesNotTakeIsTakenBack) {
    write_file("kronlog.log", fast_log());
    file_faults_scope faults;
    // The write takes no byte at all and then fails as on a full disk, after the kernel has
    // already accepted the setting.
    faults->short_write = 0;
    faults->write_error = ENOSPC;
    const run_result r = run(apply_mode::advised);
    faults->short_write = -1;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kronlog: not applied: cannot write kronlog.log: No space left on device; "
                     "tick and frequency are back at 10000, 0.\n");
    // One call to set and one to put the old values back; tick and freq alone would not show that
    // the setting was ever made.
    EXPECT_EQ(fake_clock::adjusts, 2);
    EXPECT_EQ(fake_clock::tick, 10000);
    EXPECT_EQ(fake_clock::freq, 0);
    EXPECT_EQ(log_text(), fast_log());
}

// The kernel's state and the log are read as in a real run, so the figures match those of
// SetsTheAdvisedCorrectionAndLogsIt, but it stops before the call that sets.
TEST_F(CliApply, DryRunTellsAndSetsNothing) {
    write_file("kronlog.log", fast_log());
    const run_result r = run(apply_mode::advised, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Would set tick 10000 and frequency -75852 (was 10000, 0): the clock ran "
                     "1.1574 ppm +- 0.0009 fast. Nothing was set.\n");
    EXPECT_EQ(fake_clock::adjusts, 0);
    EXPECT_EQ(log_text(), fast_log());
}

// After a restart the kernel starts from its defaults: the last correction is set again and
// logged, beginning no stretch, since the restart ended the one it was made in.
TEST_F(CliApply, SavedSetsTheLastCorrectionAgain) {
    write_file("kronlog.log", fast_log());
    ASSERT_EQ(run(apply_mode::advised).status, 0);
    // What a restart does: another boot id and freq back at 0. The count is cleared too, so that
    // it tells the calls of the saved run alone.
    fake_clock::boot_id = "the-next-boot";
    fake_clock::freq = 0;
    fake_clock::adjusts = 0;
    const std::string before = log_text();
    const run_result r = run(apply_mode::saved);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Set tick 10000 and frequency -75852 again (was 10000, 0), as set "
                     "11-3-2025 12:00:10.00.\n");
    EXPECT_EQ(fake_clock::adjusts, 1);
    EXPECT_EQ(fake_clock::freq, -75852);
    std::string line = log_text().substr(before.size());
    line.resize(line.size() - 2);
    const auto c = parse_correction_line(line);
    ASSERT_TRUE(c) << line;
    EXPECT_EQ(c->kind, correction_kind::saved);
    // No offset is known after a restart, so the line places no point and no stretch can start
    // from it.
    EXPECT_FALSE(c->placed);
    EXPECT_EQ(c->state.boot, "the-next-boot");

    // Once set, it is in force: nothing more is set or logged.
    const std::string after = log_text();
    const run_result again = run(apply_mode::saved);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Tick 10000 and frequency -75852 are in force already: nothing was set.\n");
    EXPECT_EQ(fake_clock::adjusts, 1);
    EXPECT_EQ(log_text(), after);
}

// The log has a mark and measurements that would advise a correction, but saved looks for a
// correction line and works none out.
TEST_F(CliApply, SavedWithoutACorrectionIsRefused) {
    write_file("kronlog.log", fast_log());
    const run_result r = run(apply_mode::saved);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kronlog: not applied: kronlog.log holds no correction to set again.\n");
    EXPECT_EQ(fake_clock::adjusts, 0);
    EXPECT_EQ(log_text(), fast_log());
}

TEST_F(CliApply, NominalReturnsToTheKernelsDefaults) {
    write_file("kronlog.log", fast_log());
    ASSERT_EQ(run(apply_mode::advised).status, 0);
    const std::string before = log_text();
    // The default tick follows the kernel's rate: 1000000 / 250 = 4000 microseconds, not the 10000
    // of 100 Hz. Starting from 4001, with the freq of the advised run, both values have something
    // to return from.
    fake_clock::user_hz = 250;
    fake_clock::tick = 4001;
    const run_result r = run(apply_mode::nominal);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Set tick 4000 and frequency 0, the kernel's defaults (was 4001, -75852).\n");
    EXPECT_EQ(fake_clock::tick, 4000);
    EXPECT_EQ(fake_clock::freq, 0);
    const std::string line = log_text().substr(before.size());
    EXPECT_TRUE(line.starts_with("correction kind=nominal ")) << line;
}

// A line read back as written; a figure without its bound is a damaged line.
TEST(CoreCorrectionLine, ReadsBackAsWritten) {
    // Fields not set below stay zero or false, placed among them, so the line has a rate but no
    // offset.
    logged_correction c{};
    c.kind = correction_kind::saved;
    c.has_mark = true;
    c.mark = {12, 0, 0, 0, 3, 1, 1990};
    // The 5 is nanoseconds, which come back right only if the fraction is written with its leading
    // zeros.
    c.at = {636292800, 5};
    c.clock = moment_of(c.mark);
    c.was_tick = 9999;
    c.was_freq = -12;
    c.rated = true;
    c.ppm = -3.5;
    c.bound = 0.25;
    // -229376 is -3.5 x 65536, the freq of -3.5 ppm, and tests that a negative value survives.
    c.state = {"b-1", 1, 2, 10000, -229376, 100, 0x2001, false};
    const std::string line = format_correction_line(c);
    const auto back = parse_correction_line(line);
    ASSERT_TRUE(back) << line;
    // Formatting the parsed correction again compares each field that the line holds in one step.
    EXPECT_EQ(format_correction_line(*back), line);
    EXPECT_FALSE(back->placed);
    EXPECT_EQ(back->state.freq, -229376);
    // A "-" stands for a figure that is not there. The rate is kept and its bound replaced by "-",
    // so the pair is broken and the line must be refused.
    EXPECT_FALSE(parse_correction_line(line.substr(0, line.find(" bound=")) + " bound=-" +
                                       line.substr(line.find(" offset="))));
    // An unknown kind is refused as a whole line and does not fall back to one of the known kinds.
    EXPECT_FALSE(parse_correction_line(line.substr(0, line.find(" kind=")) + " kind=other" +
                                       line.substr(line.find(" mark="))));
}

}  // namespace
}  // namespace kronlog
