#include "core/metrics.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kronlog {

namespace {

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string label_value(std::string_view v) {
    std::string s;
    for (const char c : v) {
        if (c == '\\' || c == '"')
            s += '\\';
        if (c == '\n')
            s += "\\n";
        else
            s += c;
    }
    return s;
}

// The shortest text that reads back as x exactly.
std::string number(double x) {
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, x + 0.0);
    return ec == std::errc{} ? std::string(text, end) : "NaN";
}

struct gauges {
    std::string text;
    std::string labels;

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
        g.add("kronlog_offset_bound_seconds", "The error of the last measured offset.", r.bound);
        g.add("kronlog_undisturbed",
              "1 when no restart, sleep, step or change of tick or freq came between the mark "
              "and the last measurement, else 0.",
              r.undisturbed ? 1 : 0);
    }
    g.add("kronlog_fit_measurements", "The number of measurements in the fit, the mark not counted.",
          r.measurements);
    if (r.fit.known) {
        g.add("kronlog_drift_ratio",
              "The fitted rate of the clock as a ratio (1e-6 is 1 ppm); above zero when fast.",
              r.fit.ppm * 1e-6);
        g.add("kronlog_drift_bound_ratio", "The error of the fitted rate, as a ratio.",
              r.fit.bound * 1e-6);
    }
    if (r.estimated)
        g.add("kronlog_offset_estimate_seconds",
              "The clock minus the reference now, as the fitted line gives it.", r.estimate);
    if (r.advised) {
        g.add("kronlog_correction_tick_seconds",
              "The tick that would cancel the rate (adjtimex tick / 1e6).",
              static_cast<double>(r.tick) / 1e6);
        g.add("kronlog_correction_frequency_adjustment_ratio",
              "The frequency that would cancel the rate, as node_timex_frequency_adjustment_ratio "
              "(1 + adjtimex freq / 65536e6).",
              1 + static_cast<double>(r.freq) / 65536e6);
    }
    return g.text;
}

}  // namespace kronlog
