// The mark file on the disk: reading it, and marking, which keeps the mark it replaces.
#pragma once

#include <ctime>
#include <string_view>

#include "core/logfile.hpp"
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
    int logged;              // 0, or the errno of the log that did not take the mark's line
};

// Reads the clock once and marks that reading: the mark it replaces kept as replace_mark keeps
// it, then the mark's line appended to the log (with the clock's state, and the offset measured
// against a server at the mark where there is one), and only then the mark file written. A mark
// is so never without its line, whenever kronlog is stopped; a line whose mark was never written
// names no measurement and is harmless. A log that refuses the line does not stop the mark.
mark_outcome mark(const network_offset* offset = nullptr);

// Opens the mark file without following a link or waiting on anything (a FIFO or a device by
// its name included) and reads at most mark_file_most and one bytes of it.
mark_read read_mark();

}  // namespace kronlog
