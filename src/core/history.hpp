// The history of the log: each mark line starts a stretch, and the measurements that name its
// seven numbers are its points, fitted together. What happened to the clock since the mark
// decides which of them go into the fit.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fit.hpp"
#include "core/logfile.hpp"

namespace kronlog {

// A log line longer than this is damaged: it is skipped without being held.
inline constexpr std::size_t log_line_most = 64 * 1024;

struct log_scan {
    log_status status;
    int error;  // the errno when unreadable: ELOOP for a symbolic link, EINVAL for no regular file
};

// Calls line for every line of the log at path, in order, without its line break, reading it
// once a piece at a time. The file is opened without following a link or waiting on a FIFO or a
// device, and only a regular file is read.
log_scan scan_log(const char* path, const std::function<void(std::string_view)>& line);

// Why a point of a stretch is shown as it is.
enum point_flag : unsigned {
    flag_excluded = 1,         // taken out by an exclude line
    flag_restarted = 2,        // another boot since the mark
    flag_slept = 4,            // the machine slept since the mark
    flag_retuned = 8,          // the kernel's tick or freq changed since the mark
    flag_after_end = 16,       // after one of the three above: the stretch had ended
    flag_step_corrected = 32,  // the clock was stepped since the mark; the step is taken off
    flag_outlier = 64,         // more than outlier_errors errors off the line
    flag_not_after = 128,      // its reference is not after the mark: no rate, as row 21 says
};

// The flags' words, as --history and the CSV give them, joined by sep.
std::string flag_words(unsigned flags, const char* sep);

struct history_point {
    bool is_mark;
    timespec id;     // the measurement's reading, or the instant marked
    moment when;     // the reference, or the mark's own numbers
    double elapsed;  // seconds from the mark to the reference
    double offset;   // the clock minus the reference, in seconds, any step taken off
    double error;    // seconds
    double step;     // the seconds taken off for a step of the clock
    unsigned flags;
    bool fitted;
    double residual;  // the offset minus the fitted line, in seconds; 0 without a fit
};

struct stretch {
    int number;  // of its mark line in the log, from 1
    logged_mark mark;
    std::optional<clock_state> at_mark;  // mark.state, as the checks take it
    std::vector<history_point> points;   // the mark's first
    fit_result fit;                     // of the fitted points
    int fitted;                         // how many points went into it
};

// Reads stretches out of a log one line at a time. Only the stretches it is asked for are held:
// the one of a given mark, or, with all, every one until finish_through says it is complete.
struct history_builder {
    std::optional<mark_record> only;  // hold only the last stretch of this mark
    int marks = 0;                    // mark lines seen
    std::map<int, stretch> open;      // the stretches held, by number
    // The number of the last mark line of each seven numbers, so that a measurement finds its
    // stretch however many marks came since.
    std::map<std::tuple<int, int, int, int, int, int, int>, int> latest;
    // Every exclusion and inclusion seen, the last one of an id deciding.
    std::map<std::pair<long long, long>, bool> excluded;
    bool exclusions_known = false;  // excluded was filled beforehand: lines do not change it
};

void add_line(history_builder& h, std::string_view line);

// Takes the exclusions into account, fits the stretch and gives each point its residual.
void finish_stretch(stretch& s, const history_builder& h);

// The points of the last stretch of mark in the log, for the accuracy dialogue to add today's
// strike to and fit: the mark's first, then the measurements that go into the fit (the ones
// excluded, and those after the stretch ended, left out), each with any step taken off.
struct stretch_points {
    bool found;                // the log has a mark line of mark
    clock_state state;         // the clock state at that mark line
    std::vector<fit_point> points;
    bool ended;                // a restart, a sleep or a change of tick or freq since the mark
};
stretch_points stretch_points_of(std::string_view log, const mark_record& mark);
// The same from the log file, read in one pass; nothing found when it cannot be read.
stretch_points read_stretch_points(const char* path, const mark_record& mark);

}  // namespace kronlog
