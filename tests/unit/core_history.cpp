// Which of the log's points go into a stretch's fit: the measurements that name the mark, with
// a step taken off, and without those excluded or after the stretch ended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/history.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

constexpr mark_record mark_a{12, 0, 0, 0, 3, 1, 1990};
constexpr mark_record mark_b{8, 30, 0, 50, 5, 2, 1990};
constexpr mark_record mark_c{9, 0, 0, 0, 6, 1, 1990};

std::string state(const char* boot = "b1", long long rt_boot = 0, long tick = 10000,
                  long long boot_mono = 0) {
    return " boot=" + std::string(boot) + " rt-boot=" + std::to_string(rt_boot) +
           " boot-mono=" + std::to_string(boot_mono) + " tick=" + std::to_string(tick) +
           " freq=0 hz=100 status=0x40";
}

constexpr const char* a = "12,0,0,0,3,1,1990";
constexpr const char* b = "8,30,0,50,5,2,1990";

// The true instants of the two marks of the_log: mark B's line is 0.25 s fast.
constexpr long long a_at = 636292800;
constexpr long long b_at = 641637050;

// The readings of the measurements made below, by the labels the cases know them by.
std::map<int, timespec> readings;

long long id(int label) { return readings.at(label).tv_sec; }

// A key strike elapsed seconds after its mark's true instant, the clock ahead by ahead then: its
// reading is the reference's whole second plus ahead.
std::string measure(const char* mark, int label, double elapsed, const char* ahead,
                    const std::string& st = state(), const char* more = "") {
    const double off = std::strtod(ahead, nullptr);  // 0 for the lines that are no number
    const double whole = std::floor(off);
    const timespec reading{
        static_cast<std::time_t>((mark == b ? b_at : a_at) + static_cast<long long>(elapsed) +
                                 static_cast<long long>(whole)),
        static_cast<long>(std::llround((off - whole) * 1e9))};
    readings[label] = reading;
    return "measure mark=" + std::string(mark) + " reference=12,0,0,0,4,10,1990 reading=" +
           point_id_text(reading) + " clock=12,0,5,50,4,10,1990 ahead=" + ahead +
           " elapsed=" + std::to_string(elapsed) + " ppm=- bound=- act=- acd=- acm=-" +
           " correction=- checks=none step=0 slept=0 sync=no" + st + more + "\r\n";
}

// Two marks, a restart, a step, a sleep, a new tick, a reference before its mark, an excluded
// measurement and one excluded then included, in the order a year of use could leave them.
const std::string the_log = [] {
    std::string log =
    "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state() + "\r\n" +
    measure(a, 1001, 864000, "1.00") +
    // Stepped by +3 s since the mark: 5 s ahead is 2 s of drift.
    measure(a, 1002, 1728000, "5.000000", state("b1", 3'000'000'000)) +
    "mark mark=8,30,0,50,5,2,1990 utc=641637050.250000000" + state("b1", 3'000'000'000) +
    " offset=0.25 error=0.05\r\n" + measure(b, 2001, 86400, "0.5", state("b1", 3'000'000'000)) +
    // Two logged as doubted: one stays out, the other is included again below.
    measure(b, 2005, 100000, "0.6", state("b1", 3'000'000'000), " doubted=yes") +
    measure(b, 2006, 110000, "0.6", state("b1", 3'000'000'000), " doubted=yes") +
    // A reference typed ten seconds before the mark: no rate can be had from it.
    measure(b, 2004, -10, "0.2", state("b1", 3'000'000'000)) +
    // Mark A's measurements after mark B was made: they belong to A still.
    measure(a, 1003, 2592000, "3", state("b1", 3'000'000'000), " error=0.2 source=key") +
    "damaged " + measure(a, 1009, 2592000, "3") + measure(a, 1004, 3456000, "4.0", state("b2")) +
    measure(a, 1005, 4320000, "5.0", state("b1", 3'000'000'000)) +
    measure(b, 2002, 172800, "1.0", state("b1", 3'000'000'000, 10000, 2'000'000'000)) +
    measure(b, 2003, 259200, "1.5", state("b1", 3'000'000'000, 10001));
    // The ids are the readings of the lines above, known once those are made.
    log += "include id=" + point_id_text(readings[2006]) + "\r\n";
    log += "exclude id=" + point_id_text(readings[1001]) + "\r\n" + "exclude id=" +
    point_id_text(readings[1003]) + "\r\n" + "include id=" + point_id_text(readings[1003]) +
    "\r\n" + "restore mark=12,0,0,0,3,1,1990 utc=700.000000000 number=1\r\n";
    log += measure(a, 1006, 5184000, "6.0", state("b1", 3'000'000'000));
    log += "measure mark=12,0,0,0,3,1,1990 reading=1007.000000000 ahead=1 elapsed=2\r\n";
    return log;
}();

// What the measuring dialogue fits: the last stretch of mark in log, held alone and finished,
// its fitted points, and whether the clock was disturbed since the mark.
struct held_points {
    bool found = false;
    logged_mark mark{};
    std::vector<fit_point> points;
    bool ended = false;
};

held_points held_points_of(std::string_view log, const mark_record& mark) {
    history_builder h;
    h.only = mark;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        add_line(h, line);
    }
    held_points r;
    stretch* s = held_stretch(h);
    if (!s)
        return r;
    finish_stretch(*s, h);
    r.found = true;
    r.mark = s->mark;
    for (const history_point& p : s->points) {
        if (p.fitted)
            r.points.push_back({p.elapsed, p.offset, p.error});
        r.ended = r.ended || (p.flags & (flag_restarted | flag_slept | flag_retuned));
    }
    return r;
}

struct expected_point {
    long long id;
    bool fitted;
    unsigned flags;
    double offset;
    double error;
};

struct selection_case {
    const char* name;
    mark_record mark;
    bool found;
    int number;
    std::vector<expected_point> points;  // after the mark's own, which is always fitted
    double mark_offset;
    double mark_error;
};

TEST(CoreHistory, SelectsThePointsOfAStretch) {
    const selection_case cases[] = {
        {"the first mark, measured across the second",
         mark_a,
         true,
         1,
         {{1001, false, flag_excluded, 1.0, 0.1},
          {1002, true, flag_step_corrected, 2.0, 0.1},
          {1003, true, flag_step_corrected, 0.0, 0.2},
          {1004, false, flag_restarted, 4.0, 0.1},
          {1005, false, flag_after_end | flag_step_corrected, 2.0, 0.1},
          {1006, false, flag_after_end | flag_step_corrected, 3.0, 0.1}},
         0,
         0.1},
        {"the second mark, its offset and error from its line",
         mark_b,
         true,
         2,
         {{2001, true, 0, 0.5, 0.1},
          {2005, false, flag_doubted, 0.6, 0.1},
          {2006, true, 0, 0.6, 0.1},
          {2004, false, flag_not_after, 0.2, 0.1},
          {2002, false, flag_slept, 1.0, 0.1},
          {2003, false, flag_retuned, 1.5, 0.1}},
         0.25,
         0.05},
        {"a mark the log does not hold", mark_c, false, 0, {}, 0, 0},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.name);
        history_builder h;
        h.only = c.mark;
        for (std::size_t at = 0; at < the_log.size();) {
            const std::size_t end = the_log.find("\r\n", at);
            add_line(h, std::string_view(the_log).substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(h.open.size(), c.found ? 1u : 0u);
        EXPECT_EQ(h.marks, 2);
        const held_points sp = held_points_of(the_log, c.mark);
        EXPECT_EQ(sp.found, c.found);
        if (!c.found)
            continue;
        stretch& s = h.open.begin()->second;
        finish_stretch(s, h);
        EXPECT_EQ(s.number, c.number);
        ASSERT_EQ(s.points.size(), c.points.size() + 1);
        EXPECT_TRUE(s.points[0].is_mark);
        EXPECT_TRUE(s.points[0].fitted);
        EXPECT_DOUBLE_EQ(s.points[0].offset, c.mark_offset);
        EXPECT_DOUBLE_EQ(s.points[0].error, c.mark_error);
        std::vector<fit_point> fitted{{0, c.mark_offset, c.mark_error}};
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            SCOPED_TRACE(c.points[i].id);
            const history_point& p = s.points[i + 1];
            EXPECT_EQ(p.id.tv_sec, id(static_cast<int>(c.points[i].id)));
            EXPECT_EQ(p.fitted, c.points[i].fitted);
            EXPECT_EQ(p.flags & ~flag_outlier, c.points[i].flags) << flag_words(p.flags, ", ");
            EXPECT_NEAR(p.offset, c.points[i].offset, 1e-12);
            EXPECT_DOUBLE_EQ(p.error, c.points[i].error);
            if (p.fitted)
                fitted.push_back({p.elapsed, p.offset, p.error});
        }
        // The dialogue is given the same points, and the fit of the history is theirs.
        ASSERT_EQ(sp.points.size(), fitted.size());
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            EXPECT_DOUBLE_EQ(sp.points[i].elapsed, fitted[i].elapsed);
            EXPECT_DOUBLE_EQ(sp.points[i].offset, fitted[i].offset);
        }
        EXPECT_TRUE(sp.ended);
        EXPECT_EQ(s.fitted, static_cast<int>(fitted.size()));
        EXPECT_DOUBLE_EQ(s.fit.ppm, fit_line(fitted).ppm);
    }
}

// A later mark line of the same seven numbers starts the stretch again.
TEST(CoreHistory, TheLastMarkLineOfTheNumbersHoldsTheStretch) {
    const std::string log = "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state() +
                            "\r\n" + measure(a, 1001, 864000, "1.00") +
                            "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state() +
                            "\r\n" + measure(a, 1002, 864000, "2.00");
    const held_points sp = held_points_of(log, mark_a);
    ASSERT_EQ(sp.points.size(), 2u);
    EXPECT_DOUBLE_EQ(sp.points[1].offset, 2.0);
    EXPECT_FALSE(sp.ended);
}

struct measure_line_case {
    const char* name;
    std::string line;
    bool ok;
    double ahead;
    double elapsed;
    double error;
};

TEST(CoreHistory, ReadsMeasureLines) {
    const measure_line_case cases[] = {
        {"as kronlog writes it", measure(a, 1, 3456000, "5.50"), true, 5.5, 3456000, 0.1},
        {"any decimals", measure(a, 1, 3456000.123456789, "-0.123456789"), true, -0.123456789,
         3456000.123457, 0.1},
        {"an error and a source", measure(a, 1, 10, "1", state(), " source=ntp:pool.example error=0.002"),
         true, 1, 10, 0.002},
        {"a network source without its bound", measure(a, 1, 10, "1", state(), " source=ntp:x"),
         false, 0, 0, 0},
        {"an empty source", measure(a, 1, 10, "1", state(), " source= error=0.002"), false, 0,
         0, 0},
        {"a zero error", measure(a, 1, 10, "1", state(), " error=0"), false, 0, 0, 0},
        {"an error under a nanosecond", measure(a, 1, 10, "1", state(), " error=0.0000000001"),
         false, 0, 0, 0},
        {"an offset beyond any clock", measure(a, 1, 10, "2000000000000"), false, 0, 0, 0},
        {"a field twice", measure(a, 1, 10, "1", state(), " ahead=2"), false, 0, 0, 0},
        {"no number", measure(a, 1, 10, "x"), false, 0, 0, 0},
        {"not finite", measure(a, 1, 10, "inf"), false, 0, 0, 0},
        {"a plus sign", measure(a, 1, 10, "+1"), false, 0, 0, 0},
        {"a field without =", measure(a, 1, 10, "1", state(), " oops"), false, 0, 0, 0},
        {"a state field missing", "measure mark=12,0,0,0,3,1,1990 reading=1.000000000 ahead=1 "
                                  "elapsed=2 reference=12,0,0,0,4,10,1990",
         false, 0, 0, 0},
        {"another event", "mark " + measure(a, 1, 10, "1").substr(8), false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string_view line = c.line;
        if (line.ends_with("\r\n"))
            line.remove_suffix(2);
        const auto m = parse_measure_line(line);
        ASSERT_EQ(m.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_DOUBLE_EQ(m->ahead, c.ahead);
        EXPECT_NEAR(m->elapsed, c.elapsed, 1e-6);
        EXPECT_DOUBLE_EQ(m->error, c.error);
        EXPECT_NE(c.line.find(" reading=" + point_id_text(m->reading) + " "), std::string::npos);
        EXPECT_EQ(m->state.boot, "b1");
    }
}

// What --ntp and --mark --ntp write is read back as points of their own error: the mark's
// offset starts the fit with its bound, the measurement weighs by its bound, and so the rate is
// known to a fraction of what two key presses would give.
TEST(CoreHistory, NetworkLinesFitWithTheirBounds) {
    clock_state st{"b1", 0, 0, 10000, 0, 100, 0x40, false};
    const timespec marked_at{636292800, 0};
    const std::string mark_line =
        format_mark_line(mark_a, marked_at, st, {"pool.example", "192.0.2.1", 1.0, 0.0002});
    network_measurement n{};
    n.mark = mark_a;
    n.host = "pool.example:123";
    n.server = "2001:db8::1";
    // The mark found the clock 1 s fast: its true instant is a second before it was marked, and
    // a day after that the server's time is U - 1 + 86400, read with the clock 1.0864 s ahead.
    n.at = {636292800 + 86400, 86'400'000};
    n.reference = {12, 0, 0, 0, 3, 2, 1990};
    n.ahead = 1.0864;
    n.elapsed = 86400;
    n.error = 0.0001234561;  // written rounded up, to the nanosecond
    n.delay = 0.0002;
    n.checks = compare_states(st, st);
    n.state = st;
    const std::string line = format_network_measure_line(n);
    EXPECT_NE(line.find(" source=ntp:pool.example:123 server=2001:db8::1 "), std::string::npos)
        << line;
    EXPECT_NE(line.find(" ahead=1.086400 elapsed=86400.000000 error=0.000123457 "),
              std::string::npos)
        << line;

    const auto m = parse_measure_line(line);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->network);
    EXPECT_DOUBLE_EQ(m->error, 0.000123457);
    EXPECT_EQ(m->reading.tv_nsec, 86'400'000);
    const auto key = parse_measure_line(measure(a, 1, 10, "1", state(), " source=key"));
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->network);
    EXPECT_DOUBLE_EQ(key->error, key_press_error);

    const held_points sp = held_points_of(mark_line + "\r\n" + line + "\r\n", mark_a);
    ASSERT_TRUE(sp.found);
    ASSERT_EQ(sp.points.size(), 2u);
    EXPECT_DOUBLE_EQ(sp.points[0].offset, 1.0);
    EXPECT_DOUBLE_EQ(sp.points[0].error, 0.0002);
    EXPECT_NEAR(sp.points[1].elapsed, 86400, 1e-6);
    EXPECT_NEAR(sp.points[1].offset, 1.0864, 1e-9);
    const fit_result f = fit_line(sp.points);
    ASSERT_TRUE(f.known);
    EXPECT_NEAR(f.ppm, 1.0, 1e-9);
    EXPECT_LT(f.bound, 0.01);

    // A name that could break the line into other fields is written escaped.
    n.host = "a b\nc";
    const std::string odd = format_network_measure_line(n);
    EXPECT_NE(odd.find(" source=ntp:a\\x20b\\x0ac "), std::string::npos) << odd;
}

// A point's elapsed and offset come from the mark line's instant and offset and the point's
// reading and reference, to the nanosecond; what the line says of them is not trusted.
TEST(CoreHistory, APointIsPlacedFromItsReadingAndReference) {
    clock_state st{"b1", 0, 0, 10000, 0, 100, 0x40, false};
    const auto stretch_of = [&](const timespec& at, double offset) {
        history_builder h;
        h.only = mark_a;
        add_line(h, offset == 0 ? format_mark_line(mark_a, at, st)
                                : format_mark_line(mark_a, at, st,
                                                   {"ntp.example", "127.0.0.1", offset, 0.001}));
        return h.open.begin()->second;
    };
    const struct {
        const char* what;
        timespec marked;     // the mark line's utc
        double mark_offset;  // and its offset, 0 for none
        timespec reading;
        double ahead;  // as the line gives it
        bool network;
        double elapsed;
        double offset;
    } cases[] = {
        // The mark's nanoseconds count: 40 days after a mark at .5 is 40 days less half a second.
        {"a mark at .500000000", {636292800, 500'000'000}, 0, {636292800 + 3456000 + 5, 0}, 5.0,
         false, 3456000 - 0.5, 5.0},
        // The clock's reading to the nanosecond, not its hundredths: an old line's ahead=5.50
        // finds the reference's whole second, and the offset is the reading's.
        {"an old line in hundredths", {636292800, 0}, 0, {636292800 + 3456000 + 5, 509'999'999},
         5.50, false, 3456000, 5.509999999},
        // Marked with the clock o0 = 1000 s fast: the server's time U - o0 + D is D after the
        // mark's true instant.
        {"an NTP point after a mark 1000 s fast", {636292800, 0}, 1000.0,
         {636292800 - 1000 + 86400 + 1002, 250'000'000}, 1002.25, true, 86400, 1002.25},
        {"a key strike after a mark 1000 s fast", {636292800, 0}, 1000.0,
         {636292800 - 1000 + 86400 + 1001, 0}, 1001, false, 86400, 1001},
        // Three seconds after such a mark, the measurement is after it, not 17 minutes before.
        {"3 s after a mark 1000 s fast", {636292800, 0}, 1000.0, {636292800 + 3, 0}, 1000.0,
         true, 3, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const stretch s = stretch_of(c.marked, c.mark_offset);
        logged_measure m{};
        m.mark = mark_a;
        m.reference = {12, 0, 0, 0, 4, 10, 1990};
        m.reading = c.reading;
        m.ahead = c.ahead;
        m.elapsed = -12345;  // an old line's elapsed, counted from the clock's reading
        m.error = 0.1;
        m.network = c.network;
        m.state = st;
        const history_point p = point_of(s, m);
        EXPECT_NEAR(p.elapsed, c.elapsed, 1e-6);
        EXPECT_NEAR(p.offset, c.offset, 1e-9);
        EXPECT_TRUE(p.fitted);
    }
}

// Once a restart, a sleep or a new tick or freq ended the stretch, a measurement gives no rate:
// neither the points before the end nor the mark tell of the clock now.
TEST(CoreHistory, AMeasurementPastTheStretchsEndGivesNoRate) {
    const clock_state st{"b1", 0, 0, 10000, 0, 100, 0x40, false};
    clock_state restarted = st, slept = st, retuned = st;
    restarted.boot = "b2";
    slept.boot_mono = 7200'000'000'000;
    retuned.freq = 65536;
    const struct {
        const char* what;
        clock_state now;
        double elapsed;
        bool known;
        bool ended;
        int measurements;
    } cases[] = {
        {"undisturbed: the fit of all three", st, 40 * 86400.0, true, false, 3},
        {"a restart", restarted, 40 * 86400.0, false, true, 0},
        {"a sleep", slept, 40 * 86400.0, false, true, 0},
        {"a retune", retuned, 40 * 86400.0, false, true, 0},
        {"before the mark", st, -86400.0, true, false, 2},
        {"before the mark, past the end", restarted, -86400.0, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history_builder h;
        h.only = mark_a;
        add_line(h, format_mark_line(mark_a, {a_at, 0}, st));
        // Two strikes 1 s and 2.5 s ahead at 10 and 20 days: 1.5 ppm and more between them.
        for (const auto& [days, ahead] : {std::pair{10, 1.0}, std::pair{20, 2.5}}) {
            logged_measure m{};
            m.mark = mark_a;
            m.reference = {12, 0, 0, 0, 3, 1 + days, 1990};
            m.reading = {static_cast<std::time_t>(a_at + days * 86400 + std::floor(ahead)),
                         std::lround((ahead - std::floor(ahead)) * 1e9)};
            m.ahead = ahead;
            m.error = 0.1;
            m.state = st;
            add_measure_line(h, m);
        }
        stretch s = *held_stretch(h);
        logged_measure today{};
        today.mark = mark_a;
        today.reading = {static_cast<std::time_t>(a_at + c.elapsed + 4), 0};
        today.ahead = 4;
        today.error = 0.1;
        today.state = c.now;
        const measured_fit f = fit_measurement(s, h, today);
        EXPECT_EQ(f.fit.known, c.known);
        EXPECT_EQ(f.ended, c.ended);
        EXPECT_EQ(f.measurements, c.measurements);
    }
}

// Where the fit puts the clock now: the fitted offset on the reference's timescale, plus any
// step of the clock since the mark.
TEST(CoreHistory, TheEstimateNowFollowsTheFitAndTheStep) {
    const fit_point points[] = {{0, 0, 0.1}, {86400, 0.0864, 0.1}, {2 * 86400, 0.1728, 0.1}};
    const fit_result f = fit_line(points);
    const now_estimate e = estimate_now(f, 4 * 86400, 3.0);
    ASSERT_TRUE(e.known);
    // 1 ppm over the four days less the 3.35 s the clock is ahead: 0.3456 s less 3.35 us.
    EXPECT_NEAR(e.offset, 3.0 + 1e-6 * (4 * 86400 - 3.3456), 1e-9);
    EXPECT_NEAR(e.bound, offset_at(f, 4 * 86400 - 3.3456).bound, 1e-9);
    EXPECT_NEAR(e.ppm, 1.0, 1e-9);
    EXPECT_FALSE(estimate_now(fit_line({}), 86400, 0).known);
}

// A month of hourly measurements against a server on a clock whose rate wanders by 0.1 ppm over
// days, each judged as it comes against those before: none is doubted, though each lies
// milliseconds off the line, hundreds of its 5 us bounds. A server 5 s off among them is.
TEST(CoreHistory, HourlyPointsOnAWanderingClockAreNeverDoubted) {
    const clock_state st{"b1", 0, 0, 10000, 0, 100, 0x40, false};
    history_builder h;
    h.only = mark_a;
    add_line(h, format_mark_line(mark_a, {a_at, 0}, st, {"ntp.example", "127.0.0.1", 0.0, 5e-6}));
    stretch s = *held_stretch(h);
    constexpr double pi = 3.14159265358979323846;
    constexpr double period = 5 * 86400;
    const auto measured = [&](int hour, double off) {
        const double t = hour * 3600.0;
        const double ahead =
            1.5e-6 * t + 0.1e-6 * period / (2 * pi) * std::sin(2 * pi * t / period) + off;
        logged_measure m{};
        m.mark = mark_a;
        const double at = t + ahead;
        m.reading = {static_cast<std::time_t>(a_at + static_cast<long long>(std::floor(at))),
                     std::lround((at - std::floor(at)) * 1e9)};
        m.ahead = ahead;
        m.error = 5e-6;
        m.network = true;
        m.state = st;
        return point_of(s, m);
    };
    int doubted = 0;
    for (int hour = 1; hour <= 720; ++hour) {
        const history_point p = measured(hour, 0);
        doubted += judge_point(s, h, p).kind != doubt_kind::none;
        s.points.push_back(p);
        if (hour % 240 == 0) {
            const point_judgement far = judge_point(s, h, measured(hour, 5));
            EXPECT_EQ(far.kind, doubt_kind::off_the_fit) << hour;
            EXPECT_NEAR(far.allowed, 1, 1e-9) << "the floor: " << hour;
        }
    }
    EXPECT_EQ(doubted, 0);
}

}  // namespace
}  // namespace kronlog
