#include "cli/metrics.hpp"

#include <cstring>

#include "core/correction.hpp"
#include "core/words.hpp"
#include "platform/replace_file.hpp"

namespace kronlog {

namespace {

double seconds_of(const timespec& t) {
    // Near 1.7e9 s a double steps by about 0.24 microseconds, so the last nanosecond digits are
    // rounded away.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

metrics_record stretch_metrics(const stretch& s, const stretch_answer& a,
                               std::string_view source) {
    metrics_record r{};
    if (source.starts_with("ntp:")) {
        r.source = "ntp";
        r.server = source.substr(4);
    } else {
        r.source = "key";
    }
    // The point the figures end on: the last measurement, or the mark alone.
    r.auth = s.points.back().flags & flag_authenticated ? "nts" : "none";
    r.fit = a.fit;
    r.measurements = a.measurements;
    // The mark's own instant, though a correction began this stretch since.
    r.mark_at = seconds_of(s.earlier.empty() ? s.mark.at : s.earlier.front().mark.at);
    const history_point& last = s.points.back();
    // A mark taken against a server measured the clock then: alone, it gives that offset and
    // its time, and no rate.
    r.measured = !last.is_mark || last.network;
    if (r.measured) {
        r.last_at = seconds_of(last.id);
        r.offset = last.offset + last.step;
        r.corrected = last.offset;
        r.bound = last.error;
        constexpr unsigned disturbances = flag_restarted | flag_slept | flag_retuned |
                                          flag_after_end | flag_step_corrected | flag_steered;
        r.undisturbed = (last.flags & disturbances) == 0;
        r.doubted = (last.flags & (flag_doubted | flag_not_after)) != 0;
    }
    r.time_service = a.steered;
    r.estimated = a.estimate.known;
    r.estimate = a.estimate.offset;
    r.estimate_bound = a.estimate.bound;
    // As the history and --ntp advise it.
    r.advised = a.fix.status == correction_status::ok;
    r.tick = a.fix.tick;
    r.freq = a.fix.freq;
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
