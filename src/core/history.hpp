// The history of the log: each mark line starts a stretch, and the measurements that name its
// seven numbers are its points, fitted together. What happened to the clock since the mark
// decides which of them go into the fit.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fit.hpp"
#include "core/logfile.hpp"
#include "core/reference.hpp"

namespace kronlog {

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
    flag_doubted = 256,        // logged as doubted (mistyped, or far from the fit) and not
                               // included since: left out of the fit
    flag_authenticated = 512,  // the server's reply was authenticated by NTS
    flag_steered = 1024,       // a time service steered the clock, at the mark or at this point:
                               // the offset is the service's work, so it is not fitted
};

// The flags' words, as --history and the CSV give them, joined by sep.
std::string flag_words(unsigned flags, const char* sep);

struct history_point {
    bool is_mark;
    timespec id;     // the measurement's reading, or the instant marked
    moment when;     // the reference, or the mark's own numbers
    double elapsed;  // seconds from the mark's true instant to the reference's
    double offset;   // the clock minus the reference, in seconds, any step taken off
    double error;    // seconds
    double step;     // the seconds taken off for a step of the clock
    bool network;    // measured against an NTP server, its error the server's bound
    unsigned flags;
    bool fitted;
    double residual;  // the offset minus the fitted line, in seconds; 0 without a fit
};

// The measurements of one mark, fitted together. A correction of the kernel's tick and freq
// while the mark was in use ends the stretch and begins the next at its instant: that one holds
// the correction, and the stretches before it.
struct stretch {
    int number;  // of its mark line in the log, from 1
    // The mark's line; in a stretch a correction began, the correction's instant and the clock
    // state after it in the place of the mark's.
    logged_mark mark;
    std::optional<clock_state> at_mark;  // mark.state, as the checks take it
    std::vector<history_point> points;   // the mark's first (or the correction's)
    fit_result fit;                     // of the fitted points
    int fitted;                         // how many points went into it
    // The correction that began this stretch, if one did. Its first point is then where the fit
    // before put the clock at that instant, to that bound, and since_mark the seconds from the
    // mark's true instant to the correction's, on the reference's timescale.
    std::optional<logged_correction> corrected;
    double since_mark = 0;
    std::vector<stretch> earlier;  // the same mark's stretches before, oldest first
};

// Reads stretches out of a log one line at a time. Only the stretches it is asked for are held:
// the one of a given mark, or, with all, every one until finish_through says it is complete.
struct history_builder {
    std::optional<mark_record> only;  // hold only the last stretch of this mark
    int marks = 0;                    // mark lines seen
    std::map<int, stretch> open;      // the stretches held, by number
    // The number of the last mark line of each seven numbers, so that a measurement finds its
    // stretch however many marks came since.
    std::map<mark_record, int> latest;
    // Every exclusion and inclusion seen, the last one of an id deciding.
    std::map<std::pair<long long, long>, bool> excluded;
    bool exclusions_known = false;  // excluded was filled beforehand: lines do not change it
    // Measurements nearly always name the mark the one before named: its stretch's number is
    // kept, 0 until a measurement finds one and again after each mark line.
    mark_record last_named{};
    int last_number = 0;
    measure_reader measure;  // the line being read, its storage used again for the next
    // The points of a stretch done with, whose storage the next stretch begun takes over rather
    // than growing its own from nothing.
    std::vector<history_point> spare;
};

// The number of the latest mark line of the seven numbers of mark, or 0 if there is none yet.
int latest_mark(history_builder& h, const mark_record& mark);

void add_line(history_builder& h, std::string_view line);
// What add_line does with a measure line, once the line has been read into m.
void add_measure_line(history_builder& h, const logged_measure& m);

// Begins the next stretch of s at the correction c, where c moved the kernel's tick or freq and
// says where the fit put the clock then; s then holds it, and the stretch it was among its
// earlier ones. Otherwise s stays as it is.
void begin_corrected(stretch& s, const logged_correction& c);

// Takes the exclusions into account, fits the stretch (and the earlier ones of its mark) and gives each point its residual. A
// point logged as doubted stays out until an include line names it.
void finish_stretch(stretch& s, const history_builder& h);

// A stretch of the mark alone, for a mark the log holds no line of: marked at the instant at,
// right then to a key press, with no state to check the clock by.
stretch bare_stretch(const mark_record& mark, const timespec& at);

// The point m makes in s, as the history holds it: from the mark's true instant (the instant
// marked less the offset found then) to the reference's true instant (of a key strike, the
// whole second the typed reference stands for; of a network one, the reading less its
// offset), the offset the reading to the nanosecond less that reference, any step of the clock
// since the mark taken off. An elapsed or an offset the line gives is not trusted: a log written
// before they were exact is read right.
history_point point_of(const stretch& s, const logged_measure& m);

// How far from where the mark and the fit put the clock a point may lie before it is doubted:
// this many of its combined bounds (the prediction's, the mark's error and its own taken
// together), and never nearer than the floor of its kind. A clock's rate wanders, so points
// against a server lie many of their own tiny bounds off any straight line: the floor keeps
// them in.
inline constexpr double doubt_bounds = 6;
inline constexpr double key_doubt_floor = 2;      // seconds, for a key strike
inline constexpr double network_doubt_floor = 1;  // seconds, for a point against a server
// With no fit, the most a running clock can drift: the kernel's limit for its frequency. It is
// allowed as it is, not as a bound to be taken six times.
inline constexpr double largest_drift = 500e-6;

enum class doubt_kind {
    none,
    off_the_fit,  // farther from the prediction than its bounds allow
    whole_hours,  // off the fit by a whole number of hours, within its bounds: another zone
    before_mark,  // its reference is before the mark
};

struct point_judgement {
    doubt_kind kind;
    double expected;  // where the mark and the fit of the other points put its offset
    double allowed;   // the farthest from expected it could lie and not be doubted
    int hours;        // for whole_hours, how many
};

// Whether p, a new point of s (which does not hold it yet), looks mistyped or measured against
// a server far off. It is judged with the other points of the stretch's fit, those logged as
// doubted among them, so that no earlier point decides alone: while any point lies farther off
// the line of the others than its bounds allow, the one farthest off (in its allowance) is left
// out, until none is or p is. An earlier point that slipped in or was included by hand is
// outvoted by the points that agree, and never makes kronlog doubt them; the points of a
// stretch that has ended since the mark take no part.
point_judgement judge_point(const stretch& s, const history_builder& h, const history_point& p);

// The figures of one measurement, worked as --history works them once its line is logged.
struct measured_fit {
    fit_result fit;    // the stretch's fit with the measurement in it
    int measurements;  // that went into it, the mark not counted
    bool ended;        // the stretch had ended (a restart, a sleep, a new tick or freq) by this
                       // measurement: there is no fit then
    history_point point;
};

// Adds m to s, the stretch of its mark that h holds (or a bare one), and finishes it, so that
// answer_stretch tells the measurement's figures as the history will once it is logged.
measured_fit fit_measurement(stretch& s, const history_builder& h, const logged_measure& m);

// Why --auto-mark marks again rather than measure: no usable mark, or a stretch that ended
// since its mark (a restart, a sleep, a new tick or freq that no time service made; a step ends
// nothing, the history takes it off), or a mark the measurements disagree with.
enum class renewal {
    none,       // measure against the mark
    no_mark,    // there is no usable mark
    restarted,
    slept,
    retuned,
    doubted,    // the last doubted_in_a_row measurements disagreed with the mark (doubted, not
                // after it, or farther from its offset than a running clock can drift), and
                // none that agrees with it went into the fit
};
inline constexpr int doubted_in_a_row = 3;

// Whether s, finished, still serves to measure against, since being the clock's state now
// against the mark's.
renewal mark_renewal(const stretch& s, const clock_checks& since);

// The word the mark line's why field gives a renewal: "no-mark", "restarted", "slept",
// "retuned", "doubted"; "" for none.
const char* renewal_word(renewal r);

// Why a stretch's fit gives no rate.
enum class no_rate_reason {
    no_measurement,  // none since the mark
    restarted,       // the stretch ended at its first measurement, by a restart
    slept,           // or by a sleep
    retuned,         // or by a new tick or freq
    not_after,       // no measurement's reference is after the mark
    left_out,        // the measurements are doubted or excluded
    steered,         // a time service steered the clock since the mark
};

// The reason for no rate that a stretch's end (or a time service) gives, ended not none.
no_rate_reason no_rate_of(withholding ended);

// Why the finished stretch s has no rate: what ended it, where every measurement came after its
// end; else a reference not after the mark, where none is; else that they are left out.
no_rate_reason why_no_rate(const stretch& s);

// The stretch of mark h holds, read with h.only set to mark; nullptr if it holds none.
stretch* held_stretch(history_builder& h);

// Why stretch s gives no rate, no correction and no estimate, the first that holds of a restart,
// a sleep, a time service steering the clock and a new tick or freq: as its points say, and with
// current (s is the stretch of the mark in use) as since, the clock's state now against the
// mark's, says too. none while the stretch stands.
withholding stretch_withholding(const stretch& s, const clock_checks& since, bool current);

// Whether a time service steered the clock at the mark, at a point of s, or now as since says.
bool stretch_steered(const stretch& s, const clock_checks& since);

// Where a fit puts the clock now, since_mark seconds on the clock after the mark's true instant
// and step seconds set since the mark.
struct now_estimate {
    bool known;
    double offset;  // the clock minus true time, in seconds
    double bound;
    double ppm;     // the fitted rate
    double ppm_bound;  // and its bound
};
now_estimate estimate_now(const fit_result& f, double since_mark, double step);
// The same for s's fit f at the instant now, since reads the clock's state then against the
// mark's; nothing known once the stretch has ended.
now_estimate estimate_at(const fit_result& f, const stretch& s, const clock_checks& since,
                         const timespec& now);

// The one answer a finished stretch gives, whichever command tells it: --history and its metrics
// as --ntp and the dialogue, which tell it once their measurement is added.
struct stretch_answer {
    withholding ended;       // why there is no rate, correction or estimate; none if there are
    bool steered;            // as stretch_steered
    fit_result fit;          // known only while the stretch stands
    int measurements;        // in the fit, the mark not counted; 0 without a fit
    correction fix;          // advised, or why not; it means something where fit is known or
                             // ended is not none, and is withheld with no reason otherwise
    long hz;                 // USER_HZ of the tick fix is counted in
    now_estimate estimate;   // where the fit puts the clock at the instant now
};

// The answer of s, finished, at the instant now, the clock's state then being now_state; current
// as for stretch_withholding. The correction is worked from the tick and freq in force at the
// mark (the rate was measured under them), or from now_state's where the mark's are not known;
// reference_doubted withholds it as row 23 does.
stretch_answer answer_stretch(const stretch& s, const clock_state& now_state, bool current,
                              bool reference_doubted, const timespec& now);

}  // namespace kronlog
