// The words of the measurement's results and of the menu's mark line, as pure functions of the
// figures, so that every part of kronlog that tells them tells them alike. Each text fits the
// 80 columns of a screen row, whatever the numbers.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"
#include "core/markfile.hpp"

namespace kronlog {

// A span of seconds (not below zero) in one unit, as short as it can be told: "3.20 s" (with
// second_decimals decimals), "12.5 min", "2.5 h", "40.0 d".
std::string span_in_one_unit(double seconds, int second_decimals);

// Row 21 from column 41: "1.591435 ppm (fast) +- 0.040921", or why there is no rate.
std::string rate_text(const rate& e);

// What a fit is counted from, the mark not counted: "from 3 measurements", "from 1 measurement".
std::string measurements_text(int measurements);

// Row 21 from column 41: the fit of the measurements since the mark, "1.215278 ppm (fast) +-
// 0.190735, from 3 measurements", with " (scattered)" after it when the points scatter more
// than their errors allow; the rate of a single measurement without the count.
std::string fitted_rate_text(const fit_result& f, int measurements);

// Row 21 when no fit gives a rate: why, for a reference after the mark or not.
std::string no_rate_text(bool after_mark);

// Row 25, and --ntp's line, for a measurement left out of the fit as doubted, with the command
// that puts it in: "Left out as mistyped; to fit it: kronlog --include 1736596801.000000000".
std::string left_out_text(const timespec& id, bool network);

// Where the fit puts the clock now and how long until it is a second further off (or nearer):
// "Now about 5.43 s ahead +- 0.02 s; 1 s more in 7.2 d."
std::string now_text(double offset, double bound, double ppm);

// Row 22: how far the clock is from the reference and how long after (or before) the mark, the
// span rounded to the minute and, over a year, told in years: "Clock 5.50 s ahead of the
// reference, 40 d 0 h 0 min after the mark."
std::string offset_text(const rate& e);

// Row 23: the adjtimex command that cancels the rate, or why there is none; hz is USER_HZ.
std::string correction_text(const correction& c, long hz);

// Row 24: whether anything but the clock's own rate went into the figures.
std::string checks_text(const clock_checks& c);

// Row 24 when the log could not be read at all: "Checks unavailable: cannot read kronlog.log:
// Permission denied.", then whether a time service steers the clock, where it fits.
std::string unread_log_checks_text(const log_scan& r, bool synchronised);

// How a log that would not open for reading is told, in one line without its full stop: "cannot
// read kronlog.log: Permission denied".
std::string log_problem(const log_scan& r);

// Why the log did not take a line, errno err, as a sentence that ends a line: "kronlog.log: No
// space left on device.", "kronlog.log is a symbolic link.". The menu's mark puts "The checks
// will be unavailable: " before it, the accuracy dialogue's row 25 "Not logged: ".
std::string log_write_problem(int err);

// The same reason as the command line ends its line with, without the full stop: "cannot write
// kronlog.log: No space left on device", "cannot write kronlog.log: it is a symbolic link".
std::string log_write_failure(int err);

// How a line that tells a mark ends: what became of the mark it replaced ("; the old mark is
// kept as kronlog.dat~.", "; the link kronlog.dat is replaced.") or just the full stop.
std::string replaced_mark_text(previous_mark previous);

// A directory's name cut to at most room characters, its start given up for "...": the end of
// a path is what tells one directory from another.
std::string fit_directory(const std::string& dir, std::size_t room);

// The menu's line about the mark it would measure against, from column 20 of row 24: "Mark:
// 3-1-1990 12:00:00.00, 40 d 0 h ago.", with age the seconds since the mark, or what stands in
// the way in the directory dir.
std::string mark_age_text(const mark_read& m, std::int64_t age, const std::string& dir);

}  // namespace kronlog
