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
    bool operator==(const mark_record&) const = default;
};

// The years a mark or a reference date may carry.
inline constexpr std::int32_t first_year = 1;
inline constexpr std::int32_t last_year = 9999;

// "hour minute second hundredths" CR LF "month day year", with no line break at the end.
std::string format_mark(const time& t, const date& d);

// Writes bytes as the whole new content of path without ever leaving a part-written file: an
// unnamed temporary file in its directory is written, flushed to disk, given a name and renamed
// over path (where the filesystem makes no unnamed file, a named one is written instead). The new
// file takes the permission bits and, where the process may give it, the owner of the regular
// file it replaces; a new one has the mode 0666 less the umask. A symbolic link at path is
// replaced, not followed. Returns 0, or the errno of the failure, with path untouched.
// Where the directory may not take a new file but path is a regular file that may be written,
// path itself is rewritten from the start in one write, padded with spaces to its old length so
// that it holds a whole mark until it is cut to the new length and flushed: the one way left to
// write it, though a crash of the machine could then leave a part of it on the disk.
int write_mark_file(const char* path, std::string_view bytes);

// What became of the mark file that a new mark replaces.
enum class previous_mark {
    none,        // there was none, or the file held no mark (empty, damaged, not a regular file)
    kept,        // it is kept as kronlog.dat~
    link,        // a symbolic link stood there: replaced, neither followed nor kept
    unreadable,  // it could not be read, so it could not be kept: nothing was marked
    not_kept,    // kronlog.dat~ could not be written: nothing was marked
};

struct replace_outcome {
    int error;  // 0, or the errno of the failure; every file is then as it was
    // With unreadable and not_kept, error is why the old mark could not be kept.
    previous_mark previous;
};

// Writes bytes as the new mark file after keeping the mark it replaces as kronlog.dat~. A file
// that may hold a mark is never replaced unless that mark is kept: when it cannot be read or the
// backup cannot be written, nothing is written at all. The backup takes the old file's mode and
// owner, as the new mark does.
replace_outcome replace_mark(std::string_view bytes);

struct mark_outcome {
    int error;               // 0, or the errno of the failure; the last mark is then in place
    timespec at;             // the instant marked
    time t;                  // and its local time and date, as written
    date d;
    previous_mark previous;  // what became of the mark it replaced
};

// Reads the clock once and writes the mark file from that reading through replace_mark.
mark_outcome mark();

// Removes the temporary files of marks that never finished (a process killed in the middle)
// from the current directory: regular files named as a mark's temporary file is, and last
// written more than a minute ago, so that a mark under way in another process keeps its own.
void remove_stale_temporaries();

enum class mark_status {
    ok,
    missing,     // there is no mark file
    unreadable,  // the file would not open; error holds the errno, ELOOP for a symbolic link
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
// Opens the mark file without following a link or waiting on anything (a FIFO or a device by
// its name included) and reads at most mark_file_most and one bytes of it.
mark_read read_mark();

}  // namespace kronlog
