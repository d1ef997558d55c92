/*
 * Turns one metrics_record into the text of a Prometheus scrape. format_metrics first builds a
 * single label set, passing its values through label_value, then appends gauges one after another
 * to a shared string, which it returns. A figure whose flag in the record is false gets no lines
 * at all, so a reader sees it as absent and not as zero. label_value walks its input one UTF-8
 * character at a time, and number spells the values.
 */
#include "core/metrics.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kronlog {

namespace {

// The length of the UTF-8 character that text begins with, or 0 when its first byte begins none:
// a stray continuation byte, an overlong form, a surrogate, a code past U+10FFFF or a character
// cut short.
std::size_t utf8_length(std::string_view text) {
    // The bytes are compared as unsigned, since a plain char may be signed and bytes from 0x80 up
    // would then be negative. b(0) is read unchecked, so text must not be empty.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char low = 0x80;  // the least and the most the second byte may be
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        n = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        n = 3;
        // After 0xe0 a second byte below 0xa0 would spell a code under U+0800, which fits in two
        // bytes; after 0xed one above 0x9f would spell a surrogate (ed a0 80 is U+D800).
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        n = 4;
        // Likewise, f0 80 would begin an overlong form of a code under U+10000, and f4 90 a code
        // past U+10FFFF.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The length is tested first, so that b(1) and the loop below never read past the end of text.
    if (text.size() < n || b(1) < low || b(1) > high)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xbf)
            return 0;
    return n;
}

}  // namespace

std::string label_value(std::string_view v) {
    std::string s;
    while (!v.empty()) {
        const std::size_t n = utf8_length(v);
        const auto c = static_cast<unsigned char>(v.front());
        if (c == '\\' || c == '"') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c == '\n') {
            s += "\\n";
        } else if (n == 0 || c < 0x20 || c == 0x7f) {
            // A value is UTF-8 text: a byte that is no character of it, and a control character
            // the collector may not take, stand as the four characters \xNN.
            static constexpr char hex[] = "0123456789abcdef";
            // The backslash is itself escaped, so byte 0xff goes out as \\xff and is read back as
            // \xff.
            s += "\\\\x";
            s += hex[c >> 4];
            s += hex[c & 0xf];
        } else {
            s.append(v.substr(0, n));
            v.remove_prefix(n);
            continue;
        }
        // Only one byte is dropped after a bad one, so reading resumes at the next: e2 82 41, a
        // character cut short, gives \\xe2\\x82A.
        v.remove_prefix(1);
    }
    return s;
}

namespace {

// The shortest text that reads back as x exactly.
std::string number(double x) {
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "+Inf" : "-Inf";
    char text[32];
    // Adding 0.0 turns -0.0 into 0.0, so no "-0" is written. The shortest form of a double takes
    // at most 24 characters, and to_chars adds no NUL, hence the string is built up to end.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, x + 0.0);
    return ec == std::errc{} ? std::string(text, end) : "NaN";
}

// The gauges written so far, and the label set they share; labels must be complete before the
// first add.
struct gauges {
    std::string text;
    std::string labels;

    // name and help go out unescaped, so they must hold no backslash or line feed.
    void add(const char* name, const char* help, double value) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" +
                name + labels + " " + number(value) + "\n";
    }
};

}  // namespace

std::string format_metrics(const metrics_record& r) {
    gauges g;
    // In the order of their names, as Prometheus keeps them.
    g.labels = "{auth=\"" + label_value(r.auth.empty() ? "none" : r.auth) + "\",";
    // Without a server, as for a key press, the label is left out, which Prometheus treats the
    // same as an empty one.
    if (!r.server.empty())
        g.labels += "server=\"" + label_value(r.server) + "\",";
    g.labels += "source=\"" + label_value(r.source) + "\"}";
    g.add("kronlog_mark_timestamp_seconds",
          "When the mark in use was taken, in seconds since the epoch.", r.mark_at);
    if (r.measured) {
        g.add("kronlog_last_measurement_timestamp_seconds",
              "When the clock was last measured, in seconds since the epoch.", r.last_at);
        g.add("kronlog_offset_seconds",
              "The clock minus the reference at the last measurement; above zero when ahead.",
              r.offset);
        g.add("kronlog_offset_step_corrected_seconds",
              "The same offset with any step of the clock since the mark taken off, as the "
              "history's table gives it.",
              r.corrected);
        g.add("kronlog_offset_bound_seconds", "The error of the last measured offset.", r.bound);
        g.add("kronlog_undisturbed",
              "1 when no restart, sleep, step, change of tick or freq or time service came "
              "between the mark and the last measurement, else 0.",
              r.undisturbed ? 1 : 0);
        g.add("kronlog_last_doubted",
              "1 when the last measurement was left out of the fit as doubted or as not after "
              "the mark, else 0.",
              r.doubted ? 1 : 0);
    }
    g.add("kronlog_time_service",
          "1 when a time service steered the clock at the mark or since, so that no rate of the "
          "free-running clock is given, else 0.",
          r.time_service ? 1 : 0);
    // Written even when it is 0, unlike the rate below, which needs a known fit.
    g.add("kronlog_fit_measurements", "The number of measurements in the fit, the mark not counted.",
          r.measurements);
    if (r.fit.known) {
        // A rate of 12.5 ppm is written as 1.25e-05.
        g.add("kronlog_drift_ratio",
              "The fitted rate of the clock as a ratio (1e-6 is 1 ppm); above zero when fast.",
              r.fit.ppm * 1e-6);
        g.add("kronlog_drift_bound_ratio", "The error of the fitted rate, as a ratio.",
              r.fit.bound * 1e-6);
    }
    if (r.estimated)
        g.add("kronlog_offset_estimate_seconds",
              "The clock minus the reference now, as the fitted line gives it.", r.estimate);
    if (r.estimated)
        g.add("kronlog_offset_estimate_bound_seconds", "The error of that estimate.",
              r.estimate_bound);
    if (r.advised) {
        g.add("kronlog_correction_tick_seconds",
              "The tick that would cancel the rate (adjtimex tick / 1e6).",
              static_cast<double>(r.tick) / 1e6);
        // A freq of 65536 is 1 ppm, and so gives 1.000001; a freq of 0 gives 1.
        g.add("kronlog_correction_frequency_adjustment_ratio",
              "The frequency that would cancel the rate, as node_timex_frequency_adjustment_ratio "
              "(1 + adjtimex freq / 65536e6).",
              1 + static_cast<double>(r.freq) / 65536e6);
    }
    return g.text;
}

}  // namespace kronlog
