// The mark file on the disk: reading it, and marking, which keeps the mark it replaces.
#pragma once

#include <ctime>
#include <string_view>

#include "core/markfile.hpp"
#include "platform/clock.hpp"

namespace kronlog {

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

// Opens the mark file without following a link or waiting on anything (a FIFO or a device by
// its name included) and reads at most mark_file_most and one bytes of it.
mark_read read_mark();

}  // namespace kronlog
