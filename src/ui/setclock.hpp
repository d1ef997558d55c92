// Setting the clock by hand from typed lines.
#pragma once

#include <string>

#include "platform/clock.hpp"

namespace kronlog {

// What a typed line asks for.
enum class line_kind {
    empty,    // nothing typed: the entry is skipped
    valid,    // a time or a date the clock can be set to
    invalid,  // anything else, told to the user
};

// Reads the count characters read_entry stored: a time is three numbers, hour 0-23, minute and
// second 0-59, and gets hundredths 0; a date is month, day and year, a day that month has, the
// year in full within the settable years. Any character that is not a digit separates numbers;
// a fourth number (a fraction of a second) makes the line invalid. t and d are filled only for a
// valid line.
line_kind parse_time_line(const char* line, int count, time& t);
line_kind parse_date_line(const char* line, int count, date& d);

enum class entry_status {
    skipped,       // an empty line
    cancelled,     // given up with Escape: nothing is set, and nothing more is asked
    set,
    invalid,       // not a time or date: the clock is left as it is
    no_such_time,  // a local time the zone skips: left as it is
    refused,       // the host would not set the clock; error holds its errno
};

struct entry_result {
    entry_status status;
    int error;
};

// Prompt "New time: " at the cursor and set the time of day from the typed line; the hundredths
// become 0.
entry_result set_time();
// Prompt "New date: " at the cursor and set the date from the typed line.
entry_result set_date();

// The line telling why an entry (the date's if date, else the time's) left the clock as it was,
// saying too that no mark was written if marking; empty for an entry skipped, cancelled or set.
// A refusal for want of the right is told one way to root (who lacks only the capability, as in
// a container) and another to any other user. At most 71 characters, the width of a notice.
std::string setting_notice(bool date, const entry_result& r, bool marking, bool root);

}  // namespace kronlog
