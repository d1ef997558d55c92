// The commands of the command line: the history of the marks and measurements, taking a
// measurement out of the fit or putting it back, and bringing an old mark back.
#pragma once

#include <cstdio>
#include <string>

#include "core/correction.hpp"
#include "core/fit.hpp"

namespace kronlog {

struct history_options {
    bool all;      // every mark of the log, not only the one in the mark file
    bool csv;      // one line per point, for a spreadsheet
    bool braille;  // the chart in braille cells (a UTF-8 terminal), or else in ASCII
    std::string metrics = "";  // without all: the file to write the stretch's figures to, or ""
};

// Prints the history to out, a line of what went wrong to err; the exit status.
int print_history(const history_options& o, std::FILE* out, std::FILE* err);

// Appends an exclude (or include) line for the measurement named id; the exit status.
int change_exclusion(const std::string& id, bool exclude, std::FILE* out, std::FILE* err);

// Writes mark number, as --history --all numbers them, to the mark file; the exit status.
int restore_mark(const std::string& number, std::FILE* out, std::FILE* err);

// The fitted rate as the history and --ntp print it, each line after indent: "Rate: ... ppm
// (fast) +- ..., from N points", then the same rate in seconds per day and per 30 days; or that
// there is none.
void print_rate(const fit_result& f, int points, const char* indent, std::FILE* out);

}  // namespace kronlog
