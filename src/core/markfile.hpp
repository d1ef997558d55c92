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
// Where a mark goes when a new one replaces it.
inline constexpr const char* backup_file_name = "kronlog.dat~";
// A mark file longer than this is not a mark; no more of it is ever read.
inline constexpr long mark_file_most = 4096;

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
// Where the directory may not take a new file but path is a regular file that may be written,
// path itself is rewritten from the start, cut to the new length and flushed: the one way left
// to write it, though a crash in the middle could then leave a part of it.
int write_mark_file(const char* path, std::string_view bytes);

struct mark_outcome {
    int error;           // 0, or the errno of the failure; a failed mark leaves the last in place
    timespec at;         // the instant marked
    time t;              // and its local time and date, as written
    date d;
    bool kept_previous;  // the mark it replaced is kept as kronlog.dat~
    int keep_error;      // 0, or why a mark file that was there could not be kept
};

struct replace_outcome {
    int error;           // 0, or the errno of the failure; the mark file is then as it was
    bool kept_previous;  // the mark it replaced is kept as kronlog.dat~
    int keep_error;      // 0, or why a mark file that was there could not be kept
};

// Writes bytes as the new mark file after keeping the mark it replaces, if the file held one, as
// kronlog.dat~. A mark that cannot be kept is no reason not to write: keep_error says what
// became of it.
replace_outcome replace_mark(std::string_view bytes);

// Reads the clock once and writes the mark file from that reading, after keeping the mark it
// replaces, if the file held one, as kronlog.dat~. A mark that cannot be kept is no reason not
// to mark: keep_error says what became of it.
mark_outcome mark();

enum class mark_status {
    ok,
    missing,     // there is no mark file
    unreadable,  // the file would not open; error holds the errno
    damaged,     // not a regular file, longer than mark_file_most, or not beginning with
                 // seven numbers in range
};

struct mark_read {
    mark_status status;
    int error;
    mark_record mark;
};

// Reads seven numbers separated by any white space and nothing after them; ok or damaged.
mark_read parse_mark(std::FILE* f);
// Opens the mark file without waiting on anything (a FIFO or a device by its name included) and
// reads at most mark_file_most and one bytes of it.
mark_read read_mark();

}  // namespace kronlog
