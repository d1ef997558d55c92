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

// How a server is authenticated: not at all, or by NTS, with the key exchange's port and the
// authority its certificate must come from ("" for the system's trust store).
struct nts_options {
    bool on = false;
    std::string port;
    std::string ca_file;
};

// Measures the clock against host (HOST, HOST:PORT or [ADDR]:PORT) with samples queries, appends
// the measurement to the log and prints the offset, the time since the mark, the rate fitted
// over the mark's stretch, the correction and the checks to out. A failure is one line on err
// naming host, and nothing is logged. With metrics (not empty), the figures of the stretch are
// written to that file once the measurement is logged. With quiet, a measurement left out of the
// fit (doubted, or not after the mark) is told on err too and the exit status is 1: run
// unattended, someone must see it. The exit status.
int measure_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                    const std::string& metrics = "", const nts_options& nts = {},
                    bool quiet = false);

// Marks the time as menu choice 3 does, and logs the mark. With a host (not empty) it first
// measures the clock against it, and the mark's line keeps the offset and its bound: without a
// reply there is no mark. why (not empty) is logged as the mark line's why field; with metrics
// and a host, the figures of the mark alone (its offset and time, no rate) are written there.
// The exit status.
//
// With nts.on, the server is authenticated by NTS: the keys and cookies of its last key
// exchange are taken from kronlog.nts, a new exchange is made when there are none (or the
// server no longer takes them), and what is left of them is kept there again. A reply counts
// only if it is authenticated, and the line logged says so (auth=nts).
int mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                 const nts_options& nts = {}, const std::string& metrics = "",
                 const char* why = nullptr);

// --auto-mark --ntp: marks against host as mark_command does when there is no usable mark, or
// when mark_renewal says the mark's stretch ended or the measurements disagree with it, and
// otherwise measures as measure_command does. The exit status of the one it did.
int auto_mark_command(const std::string& host, int samples, std::FILE* out, std::FILE* err,
                      const std::string& metrics, const nts_options& nts, bool quiet);

}  // namespace kronlog
