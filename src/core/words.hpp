// The sentences kronlog says, as pure functions of plain records, so that the screen and the
// command line word a thing alike. Where the two tell one outcome in words of their own, one
// function gives both, chosen by a parameter. Each screen text fits the 80 columns of its row,
// whatever the numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/apply.hpp"
#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/ntp.hpp"

namespace kronlog {

// Text a user gave (an argument, a file's name, a server) as it can be shown on one line: every
// byte outside printable ASCII is written as \xNN.
std::string shown(std::string_view text);

// Who a sentence is for, where the screen and the command line word one outcome each in words of
// its own: the menu's mark line (row 24 from column 20), the accuracy dialogue, or the command
// line, whose clause follows "kronlog: " (or another clause) in lower case, without a full stop.
enum class voice { menu, dialogue, command_line };

// The most a date and time of day takes, with its hundredths, whatever its fields.
inline constexpr std::size_t date_time_most = 96;

// A mark's or a measurement's local date and time of day, month-day-year, to the hundredth:
// "3-1-1990 12:00:00.00".
std::string date_time_text(const moment& m);
std::string date_time_text(const mark_record& k);

// The same to the second, "4-10-1990 12:00:00", written at out (date_time_most chars of room):
// the history's rows put it together in place. Returns the end.
char* put_date_time_seconds(char* out, const moment& m);


// A span of seconds as every sentence tells one, without its sign, rounded to the minute: "31 d
// 0 h 1 min"; over a year in years, "1.50 years".
std::string duration_text(double seconds);

// A span of seconds (not below zero) in one unit, as short as it can be told: "3.20 s" (with
// second_decimals decimals), "12.5 min", "2.5 h", "40.0 d".
std::string span_in_one_unit(double seconds, int second_decimals);

// A rate and its bound as every rate is told: "1.591435 ppm (fast) +- 0.040921".
std::string rate_figures(double ppm, double bound);

// Row 21 from column 41: "1.591435 ppm (fast) +- 0.040921", or why there is no rate.
std::string rate_text(const rate& e);

// What a fit is counted from, the mark not counted: "from 3 measurements", "from 1 measurement".
std::string measurements_text(int measurements);

// The fit of the measurements since the mark. In the dialogue, row 21 from column 41 (the fit
// known): "1.215278 ppm (fast) +- 0.190735, from 3 measurements", with " (scattered)" after it
// when the points scatter more than their errors allow, and the rate of a single measurement
// without the count. On the command line, a line of its own: "Rate: 1.215278 ppm (fast) +-
// 0.190735 (scattered), from 3 measurements", or why there is none: "No rate: the machine
// restarted since the mark."
std::string fitted_rate_text(const fit_result& f, int measurements, voice v,
                             no_rate_reason why = no_rate_reason::left_out);

// Why a stretch that ended gives no rate, named for v: on the command line "No rate: the machine
// restarted since the mark; mark again.", in the dialogue (row 21 from column 41) "no ppm:
// restarted since the mark"; "" for none.
std::string no_rate_reason_text(withholding ended, voice v);

// The command line's line under the rate: "0.137500 seconds per day, 4.125000 seconds per 30
// days".
std::string daily_rate_text(double ppm);

// Row 21 when no fit gives a rate: why, for a reference after the mark or not.
std::string no_rate_text(bool after_mark);

// Row 25, and --ntp's line, for a measurement left out of the fit as doubted (j, its offset
// offset), with the command that puts it in. A key strike's fits the bottom row short of its
// last cell: "Left out as mistyped; to fit it: kronlog --include 1736596801.000000000", or
// "Left out: 1 h off (zone?); to fit it: ..." for a reference off by whole hours; a server's
// says how far: "Left out: 5.000 s from where the fit puts the clock; to fit it: ...".
std::string left_out_text(const timespec& id, const point_judgement& j, double offset,
                          bool network);

// --ntp's line for a measurement left out because its reference is not after the mark: "Left
// out: the server's time is not after the mark."
std::string not_after_text(bool network);

// Row 25 from column 10 for a reference before the mark, under 70 characters.
std::string before_mark_text();

// Where the fit puts the clock now and, for a rate ppm beyond its bound ppm_bound, how long
// until it is a second further off (or nearer): "Now about 5.43 s ahead +- 0.02 s; 1 s more in
// 7.2 d.", or "...; the drift is within its bound." for a rate that may be nothing.
std::string now_text(double offset, double bound, double ppm, double ppm_bound);

// Row 22: how far the clock is from the reference and how long after (or before) the mark, the
// span rounded to the minute and, over a year, told in years: "Clock 5.50 s ahead of the
// reference, 40 d 0 h 0 min after the mark."
std::string offset_text(const rate& e);

// How far the clock is from the NTP server host, the bound rounded up so that it never reads
// smaller than it is, the host printed whole however long: "The clock is 2.0043 s ahead of
// HOST, +- 0.0004 s (8 of 8 replies)."; as a clause after another, "the clock is ... replies)".
std::string network_offset_text(double ahead, double bound, int replies, int queries,
                                const std::string& host, bool clause);

// The time from the mark to a measurement, rounded to the minute as row 22 tells it: "40 d 0 h
// 0 min after the mark of 3-1-1990 12:00:00.00."
std::string since_mark_text(double elapsed, const mark_record& mark);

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

// Why the metrics file at path was not written, errno err, without the full stop: "cannot write
// k.prom: it is not a regular file", "cannot write k.prom: Permission denied".
std::string metrics_write_failure(const std::string& path, int err);

// Why the mark file gives no mark to measure against, told for v, or "" when it gives one. The
// screen names dir, where the mark was looked for, cut to fit its row: "No mark yet in /home/me."
// on the menu's line, "There is no mark yet in /home/me." in the dialogue; the command line
// names the file: "there is no mark yet (kronlog.dat): mark the time first".
std::string mark_problem(const mark_read& m, voice v, const std::string& dir = {});

// Why a new mark was not written (or, restoring, an old one) when the mark it would replace could
// not be kept: "kronlog.dat cannot be read to keep its mark", "the old mark cannot be kept as
// kronlog.dat~"; restoring, "the mark there cannot be read to keep it", "the mark there cannot be
// kept as kronlog.dat~". "" for a mark that needed no keeping.
std::string mark_not_kept(previous_mark previous, bool restoring);

// A mark file that would not take the mark, errno err: "The mark was not written: kronlog.dat:
// No space left on device." on the screen, without the capital and the full stop for the
// command line.
std::string mark_not_written(int err, voice v);

// "Marked 3-1-1990 12:00:00.00": the start of the line that tells a new mark.
std::string marked_text(const mark_record& k);

// What became of the mark a new one replaced, as the clause that ends the line telling the mark,
// before its full stop: "; the old mark is kept as kronlog.dat~", "; the link kronlog.dat is
// replaced", or "" when there was none to keep.
std::string replaced_mark_clause(previous_mark previous);

// p's flags in words joined by sep, as the history's rows and its CSV give them: a step taken off
// told by how much where with_step ("step corrected +2.000 s"), and a network point off the
// line by how many of its bounds.
std::string point_flag_words(const history_point& p, const char* sep, bool with_step);

// A directory's name cut to at most room characters, its start given up for "...": the end of
// a path is what tells one directory from another.
std::string fit_directory(const std::string& dir, std::size_t room);

// The menu's line about the mark it would measure against, from column 20 of row 24: "Mark:
// 3-1-1990 12:00:00.00, 40 d 0 h ago.", with age the seconds since the mark, or what stands in
// the way in the directory dir.
std::string mark_age_text(const mark_read& m, std::int64_t age, const std::string& dir);

// What --apply set, or with dry_run would set, and the rate it corrects: "Set tick 10000 and
// frequency -75849 (was 10000, 0): the clock ran 1.157 ppm +- 0.002 fast."
std::string applied_text(const apply_plan& p, double ppm, double bound, bool dry_run);

// What --apply=saved or --apply=nominal set: "Set tick 10000 and frequency -75849 again (was
// 10000, 0), as set 12-1-2025 12:00:00.00.", when being the saved correction's local time;
// "Set tick 10000 and frequency 0, the kernel's defaults (was 10000, -75849)."
std::string setting_text(const apply_plan& p, correction_kind kind, const moment& when,
                         bool dry_run);

// "Tick 10000 and frequency -75849 are in force already: nothing was set."
std::string in_force_text(const apply_plan& p);

// Why --apply sets nothing, as a clause after "not applied: ", without a full stop; "" when it
// sets.
std::string apply_refusal_text(const apply_plan& p);

// Why the kernel refused the setting, errno err: "needs root or CAP_SYS_TIME", or the error's
// own words.
std::string apply_failure_text(int err);

// "not applied: " and why, for the command line's line on standard error.
std::string not_applied_text(const std::string& why);
// Why --apply has no stretch to take the correction from, and why --apply=saved has nothing to
// set again, as clauses.
std::string no_mark_line_text();
std::string no_saved_correction_text();
// A setting the log did not take (errno log_error), taken back (back_error 0) or not: "not
// applied: cannot write kronlog.log: No space left on device; tick and frequency are back at
// 10000, 0".
std::string unlogged_setting_text(const apply_plan& p, int log_error, int back_error);

// The history's line of a correction between two stretches: "Corrected 12-1-2025 12:00:00.00:
// tick 10000 and frequency -75849 (was 10000, 0), for 1.157 ppm +- 0.002 fast; the clock 1.200 s
// ahead +- 0.002 s then."
std::string corrected_text(const logged_correction& c);

// The rate of a stretch a correction began: "After the correction, what is left: 0.004 ppm +-
// 0.010."
std::string left_text(const fit_result& f);

// Under the correction where --apply would set it: "Apply with: kronlog --apply".
std::string apply_hint_text();

// Row 18 at the strike prompt when the key came while kronlog was stopped (Ctrl-Z, SIGSTOP)
// and was read only once it went on: "kronlog was stopped at the strike; strike again."
std::string stopped_at_strike_text();

// A short English text of the outcome, for a one-line message after the server's name:
// "no reply in time", "unsynchronised server", "kiss-o'-death RATE",
// "reply fails the checks: origin mismatch".
std::string ntp_reason(const ntp_outcome& o);

}  // namespace kronlog
