/*
 * Checks the text that format_metrics makes from a metrics_record, gauge by gauge. The tests start
 * from one fully filled record, change the few fields they are about, and pull single sample lines
 * back out of the text by name, so the order of the gauges is not pinned down. Between them they
 * cover which gauges appear, how figures are scaled and how label values are escaped.
 */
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
        // The brace ends the name, so a longer name with the same beginning does not match, nor do
        // the HELP and TYPE lines, which begin with a hash.
        if (line.starts_with(name + "{"))
            return line;
        // A last line without a line feed ends the loop too: substr clamps the huge count, and at
        // jumps to the end of the text.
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
        // The space after the name keeps a longer name from passing for this one. The drifts are
        // held in ppm but written as plain ratios, so 1.0 becomes 1e-06 and 0.25 becomes 2.5e-07.
        EXPECT_NE(text.find(std::string("# HELP ") + c.name + " "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("# TYPE ") + c.name + " gauge\n"), std::string::npos);
        EXPECT_EQ(sample_line(text, c.name),
                  std::string(c.name) + "{auth=\"none\",server=\"a\\\"b\\\\c\\nd\",source=\"ntp\"} " + c.value);
    }
    EXPECT_EQ(sample_line(text, "kronlog_correction_tick_seconds"), "");
}

TEST(CoreMetrics, LeavesOutWhatIsNotKnown) {
    metrics_record r = known_stretch();
    // With no server the label is dropped altogether, not written as an empty one.
    r.server = "";
    r.source = "key";
    r.fit.known = false;
    r.estimated = false;
    r.measured = false;
    const std::string text = format_metrics(r);
    EXPECT_EQ(sample_line(text, "kronlog_mark_timestamp_seconds"),
              "kronlog_mark_timestamp_seconds{auth=\"none\",source=\"key\"} 1000");
    // The bare name is searched for in the whole text, so a HELP or TYPE line left behind without
    // its sample fails as well.
    for (const char* name : {"kronlog_drift_ratio", "kronlog_offset_estimate_seconds",
                             "kronlog_offset_seconds", "kronlog_undisturbed"})
        EXPECT_EQ(text.find(name), std::string::npos) << name;
}

TEST(CoreMetrics, GivesTheAdvisedCorrectionAsNodeExporterCountsIt) {
    metrics_record r = known_stretch();
    r.advised = true;
    // The tick is in microseconds, so 10000 is written as 0.01 s. The frequency is in ppm with 16
    // fractional bits, so -65536 is -1 ppm, and the ratio is 1 - 0.000001 = 0.999999.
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

// A label's value is UTF-8 text with three escapes: whatever the server's name holds, what is
// written is one of them or a character, and a byte no UTF-8 character begins with (or a control
// character) stands as the text \xNN, its backslash escaped in turn.
TEST(CoreMetrics, LabelValuesAreUtf8TextWithTheFormatsEscapes) {
    // In the labels four backslashes of source are two in the output. A broken sequence is escaped
    // byte by byte, and reading resumes at the next byte: after a lone e2 the letter a stands as
    // itself. Some literals are split in two because a hex escape would otherwise swallow a
    // following letter that is a hex digit.
    const struct {
        const char* what;
        std::string name;
        std::string label;
    } cases[] = {
        {"a plain name", "pool.example:123", "pool.example:123"},
        {"a backslash", "back\\slash", "back\\\\slash"},
        {"a double quote", "a\"b", "a\\\"b"},
        {"a line feed", "a\nb", "a\\nb"},
        {"a tab and a carriage return", "a\tb\rc", "a\\\\x09b\\\\x0dc"},
        {"a delete", "a\x7f", "a\\\\x7f"},
        {"two-, three- and four-byte characters", "\xc3\xa9t\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x95\x90",
         "\xc3\xa9t\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x95\x90"},
        {"a byte no character begins with", "a\xff" "b", "a\\\\xffb"},
        {"a stray continuation byte", "\x80", "\\\\x80"},
        {"an overlong slash", "\xc0\xaf", "\\\\xc0\\\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\\\xe0\\\\x80\\\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\\\xf4\\\\x90\\\\x80\\\\x80"},
        {"a character cut short at the end", "ab\xe2\x82", "ab\\\\xe2\\\\x82"},
        {"a character cut short by another", "\xe2" "a", "\\\\xe2a"},
        {"the text of an escape", "\\x41", "\\\\x41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(label_value(c.name), c.label);
        metrics_record r = known_stretch();
        r.server = c.name;
        EXPECT_EQ(sample_line(format_metrics(r), "kronlog_mark_timestamp_seconds"),
                  "kronlog_mark_timestamp_seconds{auth=\"none\",server=\"" + c.label +
                      "\",source=\"ntp\"} 1000");
    }
}

}  // namespace
}  // namespace kronlog
