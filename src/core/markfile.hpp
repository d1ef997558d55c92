// The mark: the clock reading of the moment the clock was last known to be right, kept in
// "kronlog.dat" in the current directory as two lines of decimal numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/moments.hpp"

namespace kronlog {

inline constexpr const char* mark_file_name = "kronlog.dat";
// Where a mark goes when a new one replaces it.
inline constexpr const char* backup_file_name = "kronlog.dat~";
// A mark file longer than this is not a mark; no more of it is ever read.
inline constexpr long mark_file_most = 4096;

// "hour minute second hundredths" CR LF "month day year", with no line break at the end.
std::string format_mark(const mark_record& m);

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
// The same from the bytes of a mark file.
mark_read parse_mark_text(std::string_view bytes);

}  // namespace kronlog
