// The mark: the clock reading of the moment the clock was last known to be right, kept in
// "kronlog.dat" in the current directory as two lines of decimal numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace kronlog {

inline constexpr const char* mark_file_name = "kronlog.dat";

struct mark_record {
    std::int32_t th0, tm0, ts0, ths0;  // hour, minute, second, hundredths
    std::int32_t tmo0, td0, ty0;       // month, day, year
};

// The years a mark or a reference date may carry.
inline constexpr std::int32_t first_year = 1;
inline constexpr std::int32_t last_year = 9999;

// "hour minute second hundredths" CR LF "month day year", with no line break at the end.
std::string format_mark(const time& t, const date& d);

// Writes bytes as the whole new content of path without ever leaving a part-written file: a
// temporary file beside it is written, flushed to disk and renamed over path. A symbolic link at
// path is replaced, not followed. Returns 0, or the errno of the failure, with path untouched.
int write_mark_file(const char* path, std::string_view bytes);

struct mark_outcome {
    int error;           // 0, or the errno of the failure; a failed mark leaves the last in place
    timespec at;         // the instant marked
    time t;              // and its local time and date, as written
    date d;
    bool kept_previous;  // the mark it replaced is kept as kronlog.dat~
};

// Reads the clock once and writes the mark file from that reading.
mark_outcome mark();

enum class mark_status {
    ok,
    missing,     // there is no mark file
    unreadable,  // the file would not open; error holds the errno
    damaged,     // the file does not begin with seven numbers in range
};

struct mark_read {
    mark_status status;
    int error;
    mark_record mark;
};

// Reads seven numbers separated by any white space and nothing after them; ok or damaged.
mark_read parse_mark(std::FILE* f);
mark_read read_mark();

}  // namespace kronlog
