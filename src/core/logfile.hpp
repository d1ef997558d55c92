// The log, "kronlog.log" beside the mark file: one line for every mark and every measurement,
// each holding the machine's clock state then, so that a measurement can tell what happened to
// the clock since its mark.
//
// A line is an event word, then fields "key=value" separated by single spaces, ended by CR LF
// as the mark file's line is:
//
//   mark mark=14,5,9,37,7,3,1990 utc=647013909.375000000 boot=189af3ad-... rt-boot=...
//        boot-mono=0 tick=10000 freq=0 hz=100 status=0x40
//
// (one line). A boot id that could not be read is written as "-".
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/clockstate.hpp"
#include "core/correction.hpp"
#include "core/drift.hpp"
#include "core/markfile.hpp"

namespace kronlog {

inline constexpr const char* log_file_name = "kronlog.log";

// The mark's own line is looked for in this much of the log's end at most: older lines are not
// needed once the mark has been replaced, and a huge file must not hold up a measurement.
inline constexpr std::size_t log_read_limit = 4 << 20;

std::string format_mark_line(const mark_record& mark, const timespec& at, const clock_state& s);

struct logged_mark {
    mark_record mark;
    timespec at;        // the instant marked
    clock_state state;  // synchronised as the status bits alone say
};

// A mark line, or nothing if the line is not one or is damaged. Fields it does not know are
// passed over, so a later kronlog may add some.
std::optional<logged_mark> parse_mark_line(std::string_view line);

// Everything a measurement found, for its line.
struct measurement {
    mark_record mark;
    moment reference;
    timespec at;     // the instant of the strike's reading
    moment reading;  // and its local time and date
    drift figures;
    rate exact;
    double ahead;    // the reading to the nanosecond less the reference, in seconds
    double elapsed;  // from the mark's true instant to the reference's, in seconds
    bool doubted;    // the reference looks mistyped: left out of every fit until included
    correction fix;  // taken only when exact.known; a withheld one is logged as none
    clock_checks checks;
    clock_state state;
};

std::string format_measure_line(const measurement& m);

// A measurement against an NTP server, for its line. The reference is the server's time at the
// reading; its error is the bound of the exchange rather than a key press's.
struct network_measurement {
    mark_record mark;
    std::string host;    // the server as it was given, such as pool.example:123
    std::string server;  // the numeric address that answered
    timespec at;         // the instant the reply was read: the point's name
    moment reference;    // the server's time then, in local time
    double ahead;        // the clock minus the server, in seconds
    double elapsed;      // from the mark's instant to the server's time at the reading
    double error;        // the bound, in seconds
    double delay;        // the round trip less the server's holding time, in seconds
    bool authenticated;  // every reply authenticated by NTS (auth=nts)
    bool doubted;        // far from where the mark and the fit put the clock: left out
    clock_checks checks;
    clock_state state;
};

std::string format_network_measure_line(const network_measurement& m);

// How far off the clock was at a mark taken against an NTP server.
struct network_offset {
    std::string host;  // as given
    std::string server;
    double ahead;  // the clock minus the server, in seconds
    double error;  // the bound, in seconds
    bool authenticated = false;  // the reply authenticated by NTS (auth=nts)
    // Why --auto-mark marked rather than measured (why=...), a word of letters and hyphens; ""
    // for a mark asked for.
    std::string why = "";
};

// The mark's line with the offset measured at the mark: the fit starts from it, to its bound.
std::string format_mark_line(const mark_record& mark, const timespec& at, const clock_state& s,
                             const network_offset& o);

enum class log_status { ok, missing, unreadable };

// How a reading of the log went.
struct log_scan {
    log_status status;
    int error;  // the errno when unreadable: ELOOP for a symbolic link, EINVAL for no regular file
};

// A log line longer than this is damaged: it is skipped without being held.
inline constexpr std::size_t log_line_most = 64 * 1024;

}  // namespace kronlog

namespace kronlog {

// A measurement as the history reads it back from its line: what the fit needs, the state to
// check the clock by, and the reading's instant, which names the measurement for good.
struct logged_measure {
    mark_record mark;
    moment reference;
    timespec reading;
    double ahead;    // the clock minus the reference, in seconds
    double elapsed;  // from the mark to the reference, in seconds
    double error;    // of the strike, in seconds; a key press's unless the line says otherwise
    bool network;    // measured against an NTP server (source=ntp:HOST), which gives the error
    bool authenticated;  // the server's reply was authenticated by NTS (auth=nts)
    bool doubted;    // logged as doubted (doubted=yes): left out of the fit until included
    clock_state state;
};

// A measure line, or nothing if the line is not one or is damaged. The figures may have any
// number of decimals; fields it does not know are passed over.
std::optional<logged_measure> parse_measure_line(std::string_view line);
// The same into m, whose storage is used again: a long log is read without an allocation a line.
// m is left unspecified when the line is not one.
bool parse_measure_line(std::string_view line, logged_measure& m);

// The measure lines of a log read one after another into one record. The mark nearly always
// repeats the line before's in the same bytes, which are then not read again; a line laid out as
// kronlog writes one is read where its fields stand, any other as parse_measure_line reads it.
struct measure_reader {
    logged_measure measure{};  // the last line read; unspecified when it was not a measure line
    std::array<std::string, 16> text{};  // by field, the bytes that measure holds the reading of
    std::uint32_t held = 0;              // which entries of text those are
};
bool parse_measure_line(std::string_view line, measure_reader& reader);

// A measurement's name as --history shows it and --exclude takes it: its reading's instant,
// "647013909.375000000".
std::string point_id_text(const timespec& id);
std::optional<timespec> parse_point_id(std::string_view text);

// "exclude id=..." or "include id=...": takes a measurement out of every later fit, or puts it
// back.
std::string format_exclusion_line(const timespec& id, bool exclude);
struct logged_exclusion {
    timespec id;
    bool exclude;
};
std::optional<logged_exclusion> parse_exclusion_line(std::string_view line);

// "restore mark=... utc=... number=N": mark N of the log was written back to the mark file at
// the instant utc. It starts no stretch: the measurements after it belong to mark N's.
std::string format_restore_line(const mark_record& mark, const timespec& at, int number);

// "correction kind=apply mark=... utc=... clock=... was=10000,0 ppm=... bound=... offset=...
// offset-bound=..." and the clock state after it: the kernel's tick and freq were set at the
// instant utc (its local time clock), from was (tick,freq) to the state's. kind is apply for the
// correction the fit advised, saved for the last one set again, nominal for the kernel's
// defaults. ppm and bound are the rate it corrects, offset and offset-bound where the fit put the
// clock then: "-" where there is none. A correction with an offset starts a new stretch of the
// mark in use then; mark is "-" when there was none.
enum class correction_kind { apply, saved, nominal };
struct logged_correction {
    correction_kind kind;
    bool has_mark;
    mark_record mark;
    timespec at;
    moment clock;
    long was_tick;
    long was_freq;
    bool rated;  // ppm and bound are figures
    double ppm;
    double bound;
    bool placed;  // offset and offset_bound are figures
    double offset;        // the clock minus the reference, in seconds
    double offset_bound;  // seconds
    clock_state state;    // after the setting
};
std::string format_correction_line(const logged_correction& c);
std::optional<logged_correction> parse_correction_line(std::string_view line);

// The seven numbers of a mark field, "14,5,9,37,7,3,1990"; false if text is not that.
bool parse_mark_numbers(std::string_view text, mark_record& mark);

// The value of the field key of line, if it has one.
std::optional<std::string_view> field_value(std::string_view line, std::string_view key);
// A server's name as a field holds it (source=ntp:HOST, server=...), with each \xNN that stands
// for a byte the field could not hold taken back: the name as it was given.
std::string host_of_field(std::string_view value);
// The least error a line may give a point: a nanosecond. Less would weigh one point above all.
inline constexpr double least_error = 1e-9;

// A number of seconds with any number of decimals, within 10^12 s (some 30,000 years) either
// way; nothing if text is not one.
std::optional<double> parse_seconds(std::string_view text);

}  // namespace kronlog
