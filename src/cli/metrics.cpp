#include "cli/metrics.hpp"

#include <cstring>

#include "core/correction.hpp"
#include "core/words.hpp"
#include "platform/replace_file.hpp"

namespace kronlog {

namespace {

double seconds_of(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

metrics_record stretch_metrics(const stretch& s, const fit_result& f, int measurements,
                               std::string_view source, const clock_checks& since,
                               const timespec& now) {
    metrics_record r{};
    if (source.starts_with("ntp:")) {
        r.source = "ntp";
        r.server = source.substr(4);
    } else {
        r.source = "key";
    }
    // The point the figures end on: the last measurement, or the mark alone.
    r.auth = s.points.back().flags & flag_authenticated ? "nts" : "none";
    r.fit = f;
    r.measurements = measurements;
    // The mark's own instant, though a correction began this stretch since.
    r.mark_at = seconds_of(s.earlier.empty() ? s.mark.at : s.earlier.front().mark.at);
    const history_point& last = s.points.back();
    r.measured = !last.is_mark;
    if (r.measured) {
        r.last_at = seconds_of(last.id);
        r.offset = last.offset;
        r.bound = last.error;
        constexpr unsigned disturbances =
            flag_restarted | flag_slept | flag_retuned | flag_after_end | flag_step_corrected;
        r.undisturbed = (last.flags & disturbances) == 0;
    }
    const now_estimate e = estimate_at(f, s, since, now);
    r.estimated = e.known;
    r.estimate = e.offset;
    if (f.known) {
        // As the history and --ntp advise it: worked from the correction in force at the mark,
        // and withheld once the stretch has ended.
        const clock_state& at_mark = s.mark.state;
        const correction c = advise_correction(f.ppm, f.bound, stretch_ended_by(since), false,
                                               at_mark.tick, at_mark.freq, at_mark.hz);
        r.advised = c.status == correction_status::ok;
        r.tick = c.tick;
        r.freq = c.freq;
    }
    return r;
}

int write_metrics(const std::string& path, const metrics_record& r, std::FILE* err) {
    if (const int e = replace_regular_file(path.c_str(), format_metrics(r))) {
        std::fprintf(err, "kronlog: %s.\n", metrics_write_failure(path, e).c_str());
        return 1;
    }
    return 0;
}

}  // namespace kronlog
