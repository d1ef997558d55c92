// Which measurements against a server kronlog --ntp leaves out as doubted: a month of hourly
// points on a clock whose rate wanders stays in, a server far off or a few seconds off after good
// points does not. The history is a log of such points; the point judged is a real exchange with
// the test responder, its clock where the case puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/ntp.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "fake_clock.hpp"
#include "ntp_responder.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

constexpr mark_record mark{10, 0, 0, 0, 12, 1, 2026};
constexpr double hour = 3600;

// A clock 1.5 ppm fast whose rate wanders by 0.1 ppm over five days, as a real crystal's does
// with the room's temperature: its offset t seconds after the mark.
double wandering(double t) {
    constexpr double period = 5 * 86400;
    constexpr double pi = 3.14159265358979323846;
    return 1.5e-6 * t + 0.1e-6 * period / (2 * pi) * std::sin(2 * pi * t / period);
}

std::time_t mark_at() { return utc(2026, 12, 1, 10, 0, 0); }

// The instant seconds after the mark.
timespec after_mark(double seconds) {
    const double whole = std::floor(seconds);
    return {static_cast<std::time_t>(mark_at() + static_cast<long long>(whole)),
            std::lround((seconds - whole) * 1e9)};
}

moment local(const timespec& at) {
    time t{};
    date d{};
    clock_fields(at, t, d);
    return moment_of(t, d);
}

// A logged measurement against a server, elapsed seconds after the mark with the clock ahead by
// ahead, good to 5 us.
std::string network_line(double elapsed, double ahead) {
    network_measurement n{};
    n.mark = mark;
    n.host = "ntp.example";
    n.server = "127.0.0.1";
    n.at = after_mark(elapsed + ahead);
    n.reference = local(after_mark(elapsed));
    n.ahead = ahead;
    n.elapsed = elapsed;
    n.error = 5e-6;
    n.delay = 1e-5;
    n.checks = compare_states(read_clock_state(), read_clock_state());
    n.state = read_clock_state();
    return format_network_measure_line(n) + "\r\n";
}

class CliNtpDoubt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        fake_clock::reset(mark_at());
    }
    void TearDown() override { fake_clock::reset(); }

    // The mark, taken against a server that found the clock right to 5 us, and points at the
    // hours given, on the wandering clock.
    static void write_history(int hours) {
        write_file("kronlog.dat", format_mark(mark));
        std::string log =
            format_mark_line(mark, {mark_at(), 0}, read_clock_state(),
                             {"ntp.example", "127.0.0.1", 0.0, 5e-6}) +
            "\r\n";
        for (int h = 1; h <= hours; ++h)
            log += network_line(h * hour, wandering(h * hour));
        write_file("kronlog.log", log);
    }

    // kronlog --ntp against a server whose clock is off the wandering clock by off seconds,
    // elapsed seconds after the mark: the last log line and what was printed.
    static std::pair<std::string, std::string> measure_at(double elapsed, double off) {
        const double ahead = wandering(elapsed) + off;
        fake_clock::now = after_mark(elapsed + ahead);
        responder_options o;
        o.base = fake_clock::now;
        o.ahead_ns = -std::llround(ahead * 1e9);
        const ntp_responder server(o);
        EXPECT_TRUE(server.ok());
        const std::unique_ptr<std::FILE, file_closer> out(std::tmpfile());
        const std::unique_ptr<std::FILE, file_closer> err(std::tmpfile());
        EXPECT_EQ(measure_command(server.server(), 1, out.get(), err.get(), ""), 0)
            << text_of(err.get());
        const std::string log = *file_text("kronlog.log");
        const std::size_t last = log.rfind("measure ");
        return {log.substr(last), text_of(out.get())};
    }

    tz_scope tz_{"UTC"};
    temp_cwd dir_{"kronlog-cli-ntp-doubt"};
};

TEST_F(CliNtpDoubt, AServerIsDoubtedOnlyWhenItsBoundsCannotExplainIt) {
    const struct {
        const char* what;
        int hours;   // of good points before
        double off;  // the server's error, seconds
        bool doubted;
    } cases[] = {
        // Milliseconds off any straight line, many times the points' 5 us: no doubt.
        {"a month of hourly points on a wandering clock", 720, 0, false},
        {"a point 0.9 s off after a month", 720, 0.9, false},
        {"a point 600 s off after a month", 720, 600, true},
        {"a point 5 s off after four good ones", 4, 5, true},
        {"a point 5 s behind after four good ones", 4, -5, true},
        {"a server 59 min 59.5 s ahead after four good ones", 4, -3599.5, true},
        // The first point after the mark is judged against the mark alone, allowed 500 ppm of
        // the hour (1.8 s) and six bounds of the mark's error and its own besides.
        {"a first point 1.7 s off an hour after the mark", 0, 1.7, false},
        {"a first point 1.9 s off an hour after the mark", 0, 1.9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_history(c.hours);
        const auto [line, printed] = measure_at((c.hours + 1) * hour, c.off);
        EXPECT_EQ(field_value(line, "doubted").value_or(""), c.doubted ? "yes" : "") << line;
        EXPECT_EQ(printed.find("\nLeft out: ") != std::string::npos, c.doubted) << printed;
        if (c.doubted) {
            // The good points' fit is unharmed: 1.5 ppm and the wander, not hundreds of ppm.
            if (c.hours > 1) {
                const std::size_t at = printed.find("Rate: ");
                ASSERT_NE(at, std::string::npos) << printed;
                EXPECT_NEAR(std::atof(printed.c_str() + at + 6), 1.5, 0.2) << printed;
            }
            EXPECT_NE(printed.find(" s from where the fit puts the clock; to fit it: kronlog "
                                   "--include "),
                      std::string::npos)
                << printed;
        }
    }
}

}  // namespace
}  // namespace kronlog
