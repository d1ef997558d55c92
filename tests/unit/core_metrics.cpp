#include <gtest/gtest.h>

#include <string>

#include "core/metrics.hpp"

namespace kronlog {
namespace {

metrics_record known_stretch() {
    metrics_record r{};
    r.server = "pool.example:123";
    r.source = "ntp";
    r.fit.known = true;
    r.fit.ppm = 1.0;
    r.fit.bound = 0.25;
    r.fit.intercept = 0.5;
    r.measurements = 2;
    r.mark_at = 1000;
    r.measured = true;
    r.last_at = 87400;
    r.offset = 0.5864;
    r.bound = 0.001;
    r.undisturbed = true;
    r.estimated = true;
    r.estimate = 0.6728;
    return r;
}

// The line of the sample of name, or "" when there is none.
std::string sample_line(const std::string& text, const std::string& name) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(name + "{"))
            return line;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return "";
}

// The line the fit gives two days after the mark, each gauge with its help and type, and the
// labels escaped as the format wants them.
TEST(CoreMetrics, WritesEveryKnownFigureWithItsHelpAndType) {
    metrics_record r = known_stretch();
    r.server = "a\"b\\c\nd";
    const std::string text = format_metrics(r);
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"kronlog_drift_ratio", "1e-06"},
        {"kronlog_drift_bound_ratio", "2.5e-07"},
        {"kronlog_offset_estimate_seconds", "0.6728"},
        {"kronlog_offset_seconds", "0.5864"},
        {"kronlog_fit_measurements", "2"},
        {"kronlog_mark_timestamp_seconds", "1000"},
        {"kronlog_last_measurement_timestamp_seconds", "87400"},
        {"kronlog_undisturbed", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(text.find(std::string("# HELP ") + c.name + " "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("# TYPE ") + c.name + " gauge\n"), std::string::npos);
        EXPECT_EQ(sample_line(text, c.name),
                  std::string(c.name) + "{auth=\"none\",server=\"a\\\"b\\\\c\\nd\",source=\"ntp\"} " + c.value);
    }
    EXPECT_EQ(sample_line(text, "kronlog_correction_tick_seconds"), "");
}

TEST(CoreMetrics, LeavesOutWhatIsNotKnown) {
    metrics_record r = known_stretch();
    r.server = "";
    r.source = "key";
    r.fit.known = false;
    r.estimated = false;
    r.measured = false;
    const std::string text = format_metrics(r);
    EXPECT_EQ(sample_line(text, "kronlog_mark_timestamp_seconds"),
              "kronlog_mark_timestamp_seconds{auth=\"none\",source=\"key\"} 1000");
    for (const char* name : {"kronlog_drift_ratio", "kronlog_offset_estimate_seconds",
                             "kronlog_offset_seconds", "kronlog_undisturbed"})
        EXPECT_EQ(text.find(name), std::string::npos) << name;
}

TEST(CoreMetrics, GivesTheAdvisedCorrectionAsNodeExporterCountsIt) {
    metrics_record r = known_stretch();
    r.advised = true;
    r.tick = 10000;
    r.freq = -65536;
    const std::string text = format_metrics(r);
    EXPECT_EQ(sample_line(text, "kronlog_correction_tick_seconds"),
              "kronlog_correction_tick_seconds{auth=\"none\",server=\"pool.example:123\",source=\"ntp\"} "
              "0.01");
    EXPECT_EQ(sample_line(text, "kronlog_correction_frequency_adjustment_ratio"),
              "kronlog_correction_frequency_adjustment_ratio{auth=\"none\",server=\"pool.example:123\","
              "source=\"ntp\"} 0.999999");
}

}  // namespace
}  // namespace kronlog
