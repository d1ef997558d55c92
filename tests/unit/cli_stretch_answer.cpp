// One answer of a mark's stretch, whichever command gives it: --ntp, the accuracy dialogue,
// --history and the metrics files of --ntp and --history, over the same logs. Once a restart, a
// sleep or a new tick or freq ended the stretch, or while a time service steers the clock, none
// of them gives a rate, a correction or an estimate, and each names why; the offset measured is
// still printed and in the gauges. Every gauge --history --metrics writes is a figure --history
// prints.
#include <gtest/gtest.h>

#include <sys/timex.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/history.hpp"
#include "cli/ntp.hpp"
#include "core/logfile.hpp"
#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "ntp_responder.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "support.hpp"
#include "terminal_script.hpp"
#include "ui/accuracy.hpp"

namespace kronlog {
namespace {

using namespace test;

const mark_record example{12, 0, 0, 0, 3, 1, 1990};
const std::time_t mark_at = utc(1990, 3, 1, 12, 0, 0);
constexpr long long day = 86400;

// The clock state fields of a log line, as format_mark_line writes them for s.
std::string state_fields(const clock_state& s) {
    const std::string line = format_mark_line(example, {mark_at, 0}, s);
    return line.substr(line.find(" boot="));
}

// A key strike logged days after the example's mark, the clock ahead by ahead seconds (whole
// hundredths), in state s; more adds fields.
std::string strike(long long days, double ahead, const clock_state& s,
                   const std::string& more = "") {
    const std::time_t ref = mark_at + static_cast<std::time_t>(days * day);
    std::tm tm{};
    ::gmtime_r(&ref, &tm);
    const long long h = std::llround(ahead * 100);
    const long long whole = h >= 0 ? h / 100 : -((-h + 99) / 100);
    char text[512];
    std::snprintf(text, sizeof text,
                  "measure mark=12,0,0,0,3,1,1990 source=key reference=%d,%d,%d,0,%d,%d,%d "
                  "reading=%lld.%09lld clock=%d,%d,%d,0,%d,%d,%d ahead=%.2f elapsed=%lld.00 "
                  "ppm=- bound=- act=- acd=- acm=- correction=- checks=none step=0 slept=0 "
                  "sync=no",
                  tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  static_cast<long long>(ref) + whole, (h - whole * 100) * 10'000'000LL,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  ahead, days * day);
    return text + state_fields(s) + more;
}

struct run_result {
    int status;
    std::string out;
    std::string err;
};

run_result run(const std::function<int(std::FILE*, std::FILE*)>& command) {
    const std::unique_ptr<std::FILE, file_closer> out(std::tmpfile());
    const std::unique_ptr<std::FILE, file_closer> err(std::tmpfile());
    if (!out || !err)
        return {-1, "", "no temporary file"};
    const int status = command(out.get(), err.get());
    return {status, text_of(out.get()), text_of(err.get())};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The first line of text that begins with prefix, with it; "" if there is none.
std::string line_from(const std::string& text, const std::string& prefix) {
    for (const std::string& l : lines_of(text))
        if (l.starts_with(prefix))
            return l;
    return "";
}

// The value of gauge name in a metrics file, whatever its labels; nothing if it is not there.
std::optional<double> gauge(const std::string& text, const std::string& name) {
    for (const std::string& l : lines_of(text))
        if (l.starts_with(name + "{"))
            return std::strtod(l.c_str() + l.rfind(' ') + 1, nullptr);
    return std::nullopt;
}

// The number after text in line, or NAN.
double number_after(const std::string& line, const std::string& text) {
    const std::size_t at = line.find(text);
    return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + text.size(), nullptr);
}

class CliStretchAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        fake_clock::reset(mark_at);
    }
    void TearDown() override { fake_clock::reset(); }

    // The dialogue's screen once a strike typed as 12:00:00 on date_line came with the clock at
    // sec, still waiting for its closing key.
    static void strike_dialogue(const char* date_line, std::time_t sec) {
        script::clear();
        screen_reset(console_screen());
        textattr(0x1D);
        script::type("12:00:00\r");
        script::type(date_line);
        script::key(' ', [=] { fake_clock::now = {sec, 0}; });
        try {
            accuracy();
            ADD_FAILURE() << "the dialogue did not wait for a key at its end";
        } catch (const script::exhausted&) {
        }
    }

    tz_scope tz_{"UTC"};
    temp_cwd dir_{"kronlog-stretch-answer"};
};

struct ended_case {
    const char* what;
    void (*at_mark)(clock_state&);  // what the mark line's state says against the clock's now
    void (*now)();                  // what happened to the clock since
    const char* rate;               // --ntp's rate line, or its start
    const char* correction;         // --ntp's correction line, or its start
    const char* row21;              // the dialogue's, from column 41, or its start
    const char* checks;             // --ntp's last line
    double corrected;               // the offset with the step taken off
};

void unchanged(clock_state&) {}
void nothing() {}

// Two strikes 1 s and 2 s ahead at days 10 and 20 in the mark's state; on day 40 the clock is
// 4 s ahead of the server, and of the reference typed in the dialogue.
TEST_F(CliStretchAnswer, EveryCommandGivesOneAnswerOnceTheStretchEnded) {
    const ended_case cases[] = {
        {"undisturbed", unchanged, nothing, "Rate: 1.15", "To correct: adjtimex --tick ",
         "", "The clock ran undisturbed since the mark.", 4.0},
        {"a mark line of another boot", [](clock_state& s) { s.boot = "another-boot"; },
         nothing, "No rate: the machine restarted since the mark; mark again.",
         "No correction: the machine restarted since the mark; mark again.",
         "no ppm: restarted since the mark", "Since the mark: restarted.", 4.0},
        {"a sleep", unchanged, [] { fake_clock::boot_mono += 7200 * 1'000'000'000LL; },
         "No rate: the machine slept since the mark; mark again.",
         "No correction: the machine slept since the mark; mark again.",
         "no ppm: slept since the mark", "Since the mark: slept 2.0 h.", 4.0},
        {"a new freq", [](clock_state& s) { s.freq = 65536; }, nothing,
         "No rate: the kernel's tick or freq changed since the mark; mark again.",
         "No correction: the kernel's correction changed since the mark; mark again.",
         "no ppm: new tick/freq since the mark", "Since the mark: new tick/freq.", 4.0},
        {"a time service at the mark", [](clock_state& s) { s.status = STA_PLL | STA_UNSYNC; },
         nothing, "No rate: steered by a time service since the mark.",
         "No correction: a time service steers the clock; stop it to measure the drift.",
         "no ppm: a time service steers it", "Clock steered by a time service since the mark.",
         4.0},
        {"a time service now", unchanged, [] { fake_clock::synchronised = true; },
         "No rate: steered by a time service since the mark.",
         "No correction: a time service steers the clock; stop it to measure the drift.",
         "no ppm: a time service steers it", "Clock steered by a time service since the mark.",
         4.0},
        // A step is taken off and ends nothing: 0.8 s after it, on the line of the two before.
        {"a step", unchanged, [] { fake_clock::rt_boot += 3'200'000'000LL; }, "Rate: ", "", "",
         "Since the mark: set +3.20 s.", 0.8},
    };
    for (const ended_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_clock::reset(mark_at);
        clock_state marked = read_clock_state();
        c.at_mark(marked);
        const std::string log = format_mark_line(example, {mark_at, 0}, marked) + "\r\n" +
                                strike(10, 1.0, marked) + "\r\n" + strike(20, 2.0, marked) +
                                "\r\n";
        write_file("kronlog.dat", "12 0 0 0\r\n3 1 1990");
        write_file("kronlog.log", log);
        std::filesystem::remove("ntp.prom");
        std::filesystem::remove("history.prom");
        fake_clock::now = {mark_at + 40 * day, 0};
        c.now();

        responder_options o;
        o.base = fake_clock::now;
        o.ahead_ns = -4'000'000'000;
        const ntp_responder responder(o);
        ASSERT_TRUE(responder.ok());
        const run_result ntp = run([&](std::FILE* out, std::FILE* err) {
            return measure_command(responder.server(), 1, out, err, "ntp.prom");
        });
        ASSERT_EQ(ntp.status, 0) << ntp.err;
        const std::vector<std::string> printed = lines_of(ntp.out);
        ASSERT_GE(printed.size(), 5u) << ntp.out;
        EXPECT_TRUE(printed[0].starts_with("The clock is 4.0000 s ahead of ")) << printed[0];
        const std::string rate = line_from(ntp.out, "Rate: ") + line_from(ntp.out, "No rate");
        EXPECT_TRUE(rate.starts_with(c.rate)) << ntp.out;
        const std::string fix = line_from(ntp.out, "To correct") + line_from(ntp.out, "No corr");
        EXPECT_TRUE(fix.starts_with(c.correction)) << ntp.out;
        EXPECT_EQ(printed.back(), c.checks) << ntp.out;
        const bool ended = rate.starts_with("No rate");
        const std::string now = line_from(ntp.out, "Now about");
        EXPECT_EQ(now.empty(), ended) << ntp.out;

        // --history over the log the measurement left: the same lines, indented.
        const run_result history = run([](std::FILE* out, std::FILE* err) {
            return print_history({false, false, false, "history.prom"}, out, err);
        });
        ASSERT_EQ(history.status, 0) << history.err;
        EXPECT_EQ(line_from(history.out, "  Rate: ") + line_from(history.out, "  No rate"),
                  "  " + rate)
            << history.out;
        EXPECT_EQ(line_from(history.out, "  To correct") + line_from(history.out, "  No corr"),
                  "  " + fix)
            << history.out;
        EXPECT_EQ(line_from(history.out, "  Now about"), now.empty() ? "" : "  " + now)
            << history.out;
        // --history --all tells the stretch of the mark in use alike.
        const run_result all = run([](std::FILE* out, std::FILE* err) {
            return print_history({true, false, false, ""}, out, err);
        });
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(line_from(all.out, "  Rate: ") + line_from(all.out, "  No rate"), "  " + rate)
            << all.out;

        // Both metrics files: the same figures, the offset as --ntp printed it.
        const std::string from_ntp = file_text("ntp.prom").value_or("");
        const std::string from_history = file_text("history.prom").value_or("");
        EXPECT_EQ(from_history, from_ntp);
        for (const std::string* m : {&from_ntp, &from_history}) {
            EXPECT_NEAR(gauge(*m, "kronlog_offset_seconds").value_or(NAN), 4.0, 1e-6) << *m;
            EXPECT_NEAR(gauge(*m, "kronlog_offset_step_corrected_seconds").value_or(NAN),
                        c.corrected, 1e-6)
                << *m;
            EXPECT_EQ(gauge(*m, "kronlog_drift_ratio").has_value(), !ended) << *m;
            EXPECT_EQ(gauge(*m, "kronlog_correction_tick_seconds").has_value(),
                      fix.starts_with("To correct: adjtimex"))
                << *m;
            EXPECT_EQ(gauge(*m, "kronlog_offset_estimate_seconds").has_value(), !ended) << *m;
            if (ended) {
                EXPECT_EQ(gauge(*m, "kronlog_fit_measurements"), 0.0) << *m;
            }
            EXPECT_EQ(gauge(*m, "kronlog_undisturbed"),
                      std::string(c.what) == "undisturbed" ? 1.0 : 0.0)
                << *m;
            EXPECT_EQ(gauge(*m, "kronlog_time_service"),
                      std::string(c.rate).find("time service") != std::string::npos ? 1.0 : 0.0)
                << *m;
        }

        // The dialogue on the log as it was, struck at the same moment 4 s ahead.
        write_file("kronlog.log", log);
        strike_dialogue("4/10/1990\r", mark_at + 40 * day + 4);
        const std::string row21 = script::row_text(21).substr(40);
        if (ended) {
            EXPECT_TRUE(row21.starts_with(c.row21)) << row21;
            EXPECT_EQ(script::row_text(23), pad(1, fix));
        } else {
            EXPECT_FALSE(row21.starts_with("no ppm")) << row21;
        }
        EXPECT_EQ(script::row_text(24), pad(1, c.checks));
    }
}

struct gauge_case {
    const char* what;
    std::vector<std::string> lines;  // the log; the mark file holds the example's mark
    const char* correction;          // the history's correction line, or "" for none
    void (*now)() = nothing;         // the clock's state when --history runs
};

// Every gauge --history --metrics writes against the line --history prints it from, and the
// CSV's last point: the rate, its bound and count, the correction, the estimate and its bound,
// the last offset as measured and with the step taken off, its bound and instant, and what its
// flags say.
TEST_F(CliStretchAnswer, EveryGaugeIsAFigureTheHistoryPrints) {
    fake_clock::reset(mark_at);
    const clock_state st = read_clock_state();
    const std::string mark = format_mark_line(example, {mark_at, 0}, st);
    clock_state tuned = st;
    tuned.freq = 655360;
    const std::string tuned_mark = format_mark_line(example, {mark_at, 0}, tuned);
    clock_state stepped = st;
    stepped.rt_boot += 2'000'000'000;
    clock_state unread = st;
    unread.tick = 0;
    unread.freq = 0;
    clock_state other = st;
    other.boot = "another-boot";
    clock_state steered = st;
    steered.status = STA_FLL | STA_UNSYNC;
    const gauge_case cases[] = {
        {"a key mark alone", {mark}, ""},
        {"a mark against a server alone",
         {mark + " offset=-0.250000 error=0.000500000 source=ntp:h server=127.0.0.1"}, ""},
        {"three strikes, 1 s more every ten days",
         {mark, strike(10, 1.0, st), strike(20, 2.0, st), strike(30, 3.0, st)},
         "  To correct: adjtimex --tick 10000 --frequency -75852"},
        {"under the frequency at the mark", {tuned_mark, strike(10, 1.0, tuned)},
         "  To correct: adjtimex --tick 10000 --frequency 579507",
         [] { fake_clock::freq = 655360; }},
        {"a step at the last strike", {mark, strike(10, 1.0, st), strike(20, 4.0, stepped)},
         "  To correct: adjtimex --tick 10000 --frequency -75852"},
        {"the last strike doubted",
         {mark, strike(10, 1.0, st), strike(20, 7200.0, st, " doubted=yes")},
         "  To correct: adjtimex --tick 10000 --frequency -75852"},
        {"the last strike before the mark", {mark, strike(10, 1.0, st), strike(-1, 1.0, st)},
         "  To correct: adjtimex --tick 10000 --frequency -75852"},
        {"within its error", {mark, strike(10, 0.05, st)},
         "  No correction yet: the rate is within its error; measure again later."},
        {"the kernel's correction unread",
         {format_mark_line(example, {mark_at, 0}, unread), strike(10, 1.0, unread)},
         "  To correct: the kernel's tick and frequency could not be read.",
         [] { fake_clock::adjtimex_fails = true; }},
        {"a restart at the last strike", {mark, strike(10, 1.0, st), strike(20, 2.0, other)},
         "  No correction: the machine restarted since the mark; mark again."},
        {"a time service at the last strike",
         {mark, strike(10, 1.0, st), strike(20, 2.0, steered)},
         "  No correction: a time service steers the clock; stop it to measure the drift."},
    };
    for (const gauge_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_clock::reset(mark_at + 60 * day);
        c.now();
        write_file("kronlog.dat", "12 0 0 0\r\n3 1 1990");
        std::string log;
        for (const std::string& l : c.lines)
            log += l + "\r\n";
        write_file("kronlog.log", log);
        const run_result history = run([](std::FILE* out, std::FILE* err) {
            return print_history({false, false, false, "m.prom"}, out, err);
        });
        ASSERT_EQ(history.status, 0) << history.err;
        const run_result csv = run([](std::FILE* out, std::FILE* err) {
            return print_history({false, true, false, ""}, out, err);
        });
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::string m = file_text("m.prom").value_or("");
        const std::string& out = history.out;

        const std::string rate = line_from(out, "  Rate: ");
        if (rate.empty()) {
            EXPECT_FALSE(gauge(m, "kronlog_drift_ratio")) << m;
            EXPECT_FALSE(gauge(m, "kronlog_drift_bound_ratio")) << m;
            EXPECT_EQ(gauge(m, "kronlog_fit_measurements"), 0.0) << m;
        } else {
            EXPECT_NEAR(gauge(m, "kronlog_drift_ratio").value_or(NAN) * 1e6,
                        number_after(rate, "Rate: "), 5e-7)
                << rate;
            // The bound as printed to six decimals: never more than half a millionth below it.
            const double bound = gauge(m, "kronlog_drift_bound_ratio").value_or(NAN) * 1e6;
            EXPECT_TRUE(bound <= number_after(rate, "+- ") + 5e-7 &&
                        bound > number_after(rate, "+- ") - 1e-6)
                << rate << " " << bound;
            EXPECT_EQ(gauge(m, "kronlog_fit_measurements"), number_after(rate, ", from "))
                << rate;
        }

        const std::string fix = line_from(out, "  To correct") + line_from(out, "  No corr");
        EXPECT_EQ(fix, c.correction) << out;
        if (fix.starts_with("  To correct: adjtimex")) {
            EXPECT_NEAR(gauge(m, "kronlog_correction_tick_seconds").value_or(NAN),
                        number_after(fix, "--tick ") / 1e6, 1e-12)
                << m;
            EXPECT_NEAR(gauge(m, "kronlog_correction_frequency_adjustment_ratio").value_or(NAN),
                        1 + number_after(fix, "--frequency ") / 65536e6, 1e-15)
                << m;
        } else {
            EXPECT_FALSE(gauge(m, "kronlog_correction_tick_seconds")) << m;
            EXPECT_FALSE(gauge(m, "kronlog_correction_frequency_adjustment_ratio")) << m;
        }

        const std::string now = line_from(out, "  Now about ");
        if (now.empty()) {
            EXPECT_FALSE(gauge(m, "kronlog_offset_estimate_seconds")) << m;
            EXPECT_FALSE(gauge(m, "kronlog_offset_estimate_bound_seconds")) << m;
        } else {
            const double sign = now.find(" behind ") != std::string::npos ? -1 : 1;
            EXPECT_NEAR(gauge(m, "kronlog_offset_estimate_seconds").value_or(NAN),
                        sign * number_after(now, "Now about "), 0.005)
                << now;
            const double bound = number_after(now, "+- ");
            const double gauged = gauge(m, "kronlog_offset_estimate_bound_seconds").value_or(NAN);
            EXPECT_TRUE(gauged <= bound && gauged > bound - 0.01) << now << " " << gauged;
        }

        // The CSV's mark and last point.
        const std::vector<std::string> rows = lines_of(csv.out);
        ASSERT_GE(rows.size(), 2u) << csv.out;
        const auto column = [](const std::string& row, int n) {
            std::istringstream in(row);
            std::string cell;
            for (int i = 0; i <= n; ++i)
                std::getline(in, cell, ',');
            return cell;
        };
        EXPECT_EQ(gauge(m, "kronlog_mark_timestamp_seconds"), std::stod(column(rows[1], 2)));
        const std::string& last = rows.back();
        const std::string flags = column(last, 9);
        const bool network_mark = column(last, 1) == "mark" && c.lines[0].find(" offset=") !=
                                                                   std::string::npos;
        if (column(last, 1) == "mark" && !network_mark) {
            EXPECT_FALSE(gauge(m, "kronlog_offset_seconds")) << m;
            EXPECT_FALSE(gauge(m, "kronlog_last_measurement_timestamp_seconds")) << m;
            EXPECT_FALSE(gauge(m, "kronlog_offset_bound_seconds")) << m;
            EXPECT_FALSE(gauge(m, "kronlog_last_doubted")) << m;
        } else {
            EXPECT_EQ(gauge(m, "kronlog_last_measurement_timestamp_seconds"),
                      std::stod(column(last, 2)))
                << m;
            EXPECT_NEAR(gauge(m, "kronlog_offset_seconds").value_or(NAN),
                        std::stod(column(last, 10)), 1e-9)
                << last;
            EXPECT_NEAR(gauge(m, "kronlog_offset_step_corrected_seconds").value_or(NAN),
                        std::stod(column(last, 5)), 1e-9)
                << last;
            EXPECT_NEAR(gauge(m, "kronlog_offset_bound_seconds").value_or(NAN),
                        std::stod(column(last, 6)), 1e-9)
                << last;
            bool disturbed = false;
            for (const char* word : {"after a restart", "after a sleep", "after new tick/freq",
                                     "after the stretch ended", "step corrected", "steered"})
                disturbed = disturbed || flags.find(word) != std::string::npos;
            EXPECT_EQ(gauge(m, "kronlog_undisturbed"), disturbed ? 0.0 : 1.0) << last;
            const bool left_out = flags.find("doubted") != std::string::npos ||
                                  flags.find("not after the mark") != std::string::npos;
            EXPECT_EQ(gauge(m, "kronlog_last_doubted"), left_out ? 1.0 : 0.0) << last;
        }
        EXPECT_EQ(gauge(m, "kronlog_time_service"),
                  csv.out.find("steered by a time service") != std::string::npos ? 1.0 : 0.0)
            << csv.out;
    }
}

// A mark against the server keeps the exchange's bound on its line (half the round trip and what
// the server says of itself: the fake clock makes no round trip), and its metrics are the mark's
// offset, bound and time without a rate. A mark the file does not take is no mark, and metrics
// that cannot be written fail the measurement.
TEST_F(CliStretchAnswer, AMarkAgainstAServerKeepsItsBoundAndGivesItsOffset) {
    fake_clock::reset(mark_at);
    responder_options o;
    o.base = fake_clock::now;
    o.ahead_ns = -250'000'000;
    const ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    // The responder's root delay 2^-12 s, root dispersion 2^-11 s and precision 2^-24 s.
    const double bound = 1.0 / 8192 + 1.0 / 2048 + 1.0 / (1 << 24);

    const run_result marked = run([&](std::FILE* out, std::FILE* err) {
        return mark_command(responder.server(), 1, out, err, {}, "m.prom", "no-mark");
    });
    ASSERT_EQ(marked.status, 0) << marked.err;
    EXPECT_NE(marked.out.find("; the clock is 0.2500 s ahead of " + responder.server() +
                              ", +- 0.0007 s (1 of 1 reply)"),
              std::string::npos)
        << marked.out;
    const std::string line = file_text("kronlog.log").value_or("");
    const std::string error = line.substr(line.find(" error=") + 7, line.find(" source=") -
                                                                        line.find(" error=") - 7);
    EXPECT_NEAR(std::stod(error), bound, 1e-9) << line;
    EXPECT_NE(line.find(" why=no-mark\r\n"), std::string::npos) << line;
    const std::string m = file_text("m.prom").value_or("");
    EXPECT_NEAR(gauge(m, "kronlog_offset_seconds").value_or(NAN), 0.25, 1e-6) << m;
    EXPECT_NEAR(gauge(m, "kronlog_offset_bound_seconds").value_or(NAN), bound, 1e-9) << m;
    EXPECT_EQ(gauge(m, "kronlog_last_measurement_timestamp_seconds"),
              static_cast<double>(mark_at));
    EXPECT_EQ(gauge(m, "kronlog_mark_timestamp_seconds"), static_cast<double>(mark_at));
    EXPECT_EQ(gauge(m, "kronlog_fit_measurements"), 0.0);
    EXPECT_EQ(gauge(m, "kronlog_last_doubted"), 0.0);
    EXPECT_FALSE(gauge(m, "kronlog_drift_ratio")) << m;
    EXPECT_FALSE(gauge(m, "kronlog_offset_estimate_seconds")) << m;

    const run_result unwritten = run([&](std::FILE* out, std::FILE* err) {
        return measure_command(responder.server(), 1, out, err, "no-such-directory/m.prom");
    });
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_TRUE(unwritten.err.starts_with("kronlog: cannot write no-such-directory/m.prom"))
        << unwritten.err;

    std::filesystem::remove("kronlog.dat");
    std::filesystem::remove("kronlog.log");
    run_result refused;
    {
        file_faults_scope scope;
        scope->fsync_error = EIO;
        refused = run([&](std::FILE* out, std::FILE* err) {
            return mark_command(responder.server(), 1, out, err);
        });
    }
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "kronlog: the mark was not written: kronlog.dat: Input/output error.\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(file_text("kronlog.dat")) << "no mark, and none told";
}

// Under --quiet a measurement the fit leaves out is a failure, told with its line and logged all
// the same: here the server's time is before a mark a day ahead of it. Without --quiet it is
// printed and the run succeeds.
TEST_F(CliStretchAnswer, QuietToldOfAMeasurementLeftOut) {
    fake_clock::reset(mark_at - day);
    responder_options o;
    o.base = fake_clock::now;
    const ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    write_file("kronlog.dat", "12 0 0 0\r\n3 1 1990");
    write_file("kronlog.log",
               format_mark_line(example, {mark_at, 0}, read_clock_state()) + "\r\n");
    const std::string said =
        "kronlog: " + responder.server() + ": Left out: the server's time is not after the mark.\n";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        const run_result r = run([&](std::FILE* out, std::FILE* err) {
            return measure_command(responder.server(), 1, out, err, "m.prom", {}, quiet);
        });
        EXPECT_EQ(r.status, quiet ? 1 : 0);
        EXPECT_EQ(r.err, quiet ? said : "");
        EXPECT_NE(r.out.find("\nLeft out: the server's time is not after the mark.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(gauge(file_text("m.prom").value_or(""), "kronlog_last_doubted"), 1.0);
    }
    EXPECT_EQ(lines_of(file_text("kronlog.log").value_or("")).size(), 3u) << "both logged";
}

// --auto-mark marks again once three measurements in a row disagree with the mark (doubted, or
// farther from its offset than a running clock can drift, even where the doubt let them in as
// agreeing with one another), unless one that agrees with the mark went into the fit.
TEST_F(CliStretchAnswer, AMarkTheMeasurementsDisagreeWithIsRenewed) {
    fake_clock::reset(mark_at);
    const clock_state st = read_clock_state();
    const std::string far = " doubted=yes";
    const struct {
        const char* what;
        std::vector<std::string> points;
        renewal expected;
    } cases[] = {
        {"three doubted", {strike(1, 7200, st, far), strike(2, 7200, st, far), strike(3, 7200, st, far)},
         renewal::doubted},
        {"two doubted, the third let in",
         {strike(1, 7200, st, far), strike(2, 7200, st, far), strike(3, 7200, st)},
         renewal::doubted},
        {"two doubted", {strike(1, 7200, st, far), strike(2, 7200, st, far)}, renewal::none},
        {"a point that agrees first",
         {strike(1, 1.0, st), strike(2, 7200, st, far), strike(3, 7200, st, far),
          strike(4, 7200, st, far)},
         renewal::none},
        {"three doubted, then one that agrees",
         {strike(1, 7200, st, far), strike(2, 7200, st, far), strike(3, 7200, st, far),
          strike(4, 1.0, st)},
         renewal::none},
        {"within what a clock drifts: 400 s in ten days",
         {strike(10, 400, st), strike(11, 440, st), strike(12, 480, st)}, renewal::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history_builder h;
        add_line(h, format_mark_line(example, {mark_at, 0}, st));
        for (const std::string& l : c.points)
            add_line(h, l);
        ASSERT_EQ(h.open.size(), 1u);
        stretch s = h.open.begin()->second;
        finish_stretch(s, h);
        EXPECT_EQ(mark_renewal(s, compare_states(s.at_mark, st)), c.expected);
    }
}

}  // namespace
}  // namespace kronlog
