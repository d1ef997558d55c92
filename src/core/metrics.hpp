// The figures of a mark's stretch in the text format that Prometheus scrapes and node_exporter's
// textfile collector reads from *.prom files, so that the drift of many machines can be graphed
// and alerted on beside the kernel's own node_timex_* figures.
#pragma once

#include <string>
#include <string_view>

#include "core/fit.hpp"

namespace kronlog {

struct metrics_record {
    std::string server;  // the NTP server as it was given; "" for a key press
    std::string source;  // how the last measurement took its reference: "ntp" or "key"
    std::string auth;    // how that reference was authenticated: "nts", or "none"
    fit_result fit;      // the rate fitted over the stretch; only its figures are written
    int measurements;    // how many measurements went into the fit, the mark not counted
    double mark_at;      // the instant marked, in seconds since the epoch
    bool measured;       // there is a measurement since the mark, or the mark itself measured
                         // the clock against a server: the six below hold
    double last_at;      // its reading, in seconds since the epoch
    double offset;       // the clock minus the reference then, in seconds, as --ntp prints it
    double corrected;    // the same with any step of the clock since the mark taken off, as
                         // the history's table gives it
    double bound;        // its error, in seconds
    bool undisturbed;    // no restart, sleep, step, change of tick or freq or time service up
                         // to it
    bool doubted;        // it was left out of the fit as doubted, or as not after the mark
    bool time_service;   // a time service steered the clock at the mark or since
    bool estimated;      // the fit puts the clock somewhere now: the two below hold
    double estimate;     // the clock minus true time now, in seconds, as the fit gives it
    double estimate_bound;  // its error, in seconds
    bool advised;        // a correction is advised: the two below hold
    long tick;           // microseconds per tick
    long freq;           // ppm with a 16-bit fraction, as adjtimex takes it
};

// v as a label's value in the text exposition format, between its double quotes: a backslash,
// a double quote and a line feed escaped as the format has it, and every byte that is no part of
// a UTF-8 character, and every other control character, written as the text \xNN, so that the
// value is text that a collector takes. Every label kronlog writes goes through it.
std::string label_value(std::string_view v);

// The record as the text exposition format: a # HELP and a # TYPE line for every gauge, each
// with the labels server, source and auth. Figures that are not known are left out.
std::string format_metrics(const metrics_record& r);

}  // namespace kronlog
