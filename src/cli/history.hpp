// The commands of the command line: the history of the marks and measurements, taking a
// measurement out of the fit or putting it back, and bringing an old mark back.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/apply.hpp"
#include "core/correction.hpp"
#include "core/fit.hpp"
#include "core/history.hpp"

namespace kronlog {

struct history_options {
    bool all;      // every mark of the log, not only the one in the mark file
    bool csv;      // one line per point, for a spreadsheet
    bool braille;  // the chart in braille cells (a UTF-8 terminal), or else in ASCII
    std::string metrics = "";  // without all: the file to write the stretch's figures to, or ""
    bool apply_hint = false;   // the mark in use: tell --apply where it would set the correction
};

// One stretch as --history prints it: its heading, a row for each measurement (within 80
// columns, the id last), the fitted rate, the correction and the chart; or with o.csv a line for
// each point. now gives the mark's age.
void print_stretch(const stretch& s, const history_options& o, const timespec& now,
                   std::FILE* out);
// The same with the stretch's answer a: its rate, correction and estimate.
void print_stretch(const stretch& s, const stretch_answer& a, const history_options& o,
                   const timespec& now, std::FILE* out);

// Prints the history to out, a line of what went wrong to err; the exit status.
int print_history(const history_options& o, std::FILE* out, std::FILE* err);

// Appends an exclude (or include) line for each measurement named in ids, in turn, each told on
// out; an id the log has no measurement of, or one already left out (or already in the fit), is
// told on err and nothing is written for it. The exit status: 2 if an id is mistyped (then
// nothing is written at all), 1 if any was not done.
int change_exclusions(const std::vector<std::string>& ids, bool exclude, std::FILE* out,
                      std::FILE* err);

// Writes mark number, as --history --all numbers them, to the mark file; the exit status.
int restore_mark(const std::string& number, std::FILE* out, std::FILE* err);

// The fitted rate as the history and --ntp print it, each line after indent: "Rate: ... ppm
// (fast) +- ..., from N measurements", then the same rate in seconds per day and per 30 days;
// or that there is none, and why.
void print_rate(const fit_result& f, int measurements, no_rate_reason why, const char* indent,
                std::FILE* out);

}  // namespace kronlog
