// The commands that take the reference from an NTP server rather than a key press: a
// measurement, logged and fitted with the others of its mark, and a mark that keeps the clock's
// offset at that moment. They print lines and never touch the terminal's modes, so cron can run
// them.
#pragma once

#include <cstdio>
#include <string>

namespace kronlog {

// The queries a measurement sends unless told otherwise, and the most it may be told to.
inline constexpr int default_samples = 8;
inline constexpr int most_samples = 100;

// Measures the clock against host (HOST, HOST:PORT or [ADDR]:PORT) with samples queries, appends
// the measurement to the log and prints the offset, the time since the mark, the rate fitted
// over the mark's stretch, the correction and the checks to out. A failure is one line on err
// naming host, and nothing is logged. With metrics (not empty), the figures of the stretch are
// written to that file once the measurement is logged. With quiet, a measurement left out of the
// fit (doubted, or not after the mark) is told on err too and the exit status is 1: run
// unattended, someone must see it. The exit status.
int measure_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                    const std::string& metrics = "", bool quiet = false);

// Marks the time as menu choice 3 does, and logs the mark. With a host (not empty) it first
// measures the clock against it, and the mark's line keeps the offset and its bound: without a
// reply there is no mark. why (not empty) is logged as the mark line's why field; with metrics
// and a host, the figures of the mark alone (its offset and time, no rate) are written there.
// The exit status.
int mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                 const std::string& metrics = "", const char* why = nullptr);

// --auto-mark --ntp: marks against host as mark_command does when there is no usable mark, or
// when mark_renewal says the mark's stretch ended or the measurements disagree with it, and
// otherwise measures as measure_command does. The exit status of the one it did.
int auto_mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                      const std::string& metrics, bool quiet);

}  // namespace kronlog
