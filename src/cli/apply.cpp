#include "cli/apply.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/apply.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/words.hpp"
#include "platform/clock.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"

namespace kronlog {

namespace {

int refuse(std::FILE* err, const std::string& why) {
    std::fprintf(err, "kronlog: %s.\n", not_applied_text(why).c_str());
    return 1;
}

moment local_moment(const timespec& at) {
    time t{};
    date d{};
    clock_fields(at, t, d);
    return moment_of(t, d);
}

// What the log says: the stretch of the mark in use, and the last correction line.
struct log_view {
    mark_read mark;
    log_scan scanned;
    history_builder h;
    std::optional<logged_correction> last;
};

void read_log_view(log_view& v) {
    v.mark = read_mark();
    const bool marked = v.mark.status == mark_status::ok;
    if (marked)
        v.h.only = v.mark.mark;
    v.scanned = scan_log(log_file_name, [&](std::string_view line) {
        if (marked)
            add_line(v.h, line);
        if (line.starts_with("correction "))
            if (auto c = parse_correction_line(line))
                v.last = std::move(c);
    });
}

// Sets p's tick and freq, logs entry with the state after it and tells done on out; taken back
// when the log will not take its line.
int set_and_log(const apply_plan& p, logged_correction entry, const std::string& done,
                std::FILE* out, std::FILE* err) {
    if (const int e = set_kernel_correction(p.tick, p.freq))
        return refuse(err, apply_failure_text(e));
    entry.at = clock_now();
    entry.clock = local_moment(entry.at);
    entry.was_tick = p.was_tick;
    entry.was_freq = p.was_freq;
    entry.state = read_clock_state();
    if (const int logged = append_log_line(log_file_name, format_correction_line(entry))) {
        // A correction the log does not hold would end the stretch unexplained, and could not be
        // set again at the next boot: it is taken back.
        const int back = set_kernel_correction(p.was_tick, p.was_freq);
        std::fprintf(err, "kronlog: %s.\n", unlogged_setting_text(p, logged, back).c_str());
        return 1;
    }
    std::fprintf(out, "%s\n", done.c_str());
    return 0;
}

}  // namespace

int apply_command(apply_mode mode, bool dry_run, std::FILE* out, std::FILE* err) {
    const clock_state now = read_clock_state();
    const timespec at = clock_now();
    log_view v{};
    read_log_view(v);
    // The kernel's defaults may be set with no log yet: their line begins one.
    if (v.scanned.status == log_status::unreadable ||
        (v.scanned.status == log_status::missing && mode != apply_mode::nominal))
        return refuse(err, log_problem(v.scanned));

    // Where the fit of the mark's stretch puts the clock now, for the correction's line: a
    // correction that has it begins the next stretch from there.
    stretch* s = v.mark.status == mark_status::ok ? held_stretch(v.h) : nullptr;
    logged_correction entry{};
    clock_checks since{};
    if (s) {
        finish_stretch(*s, v.h);
        since = compare_states(s->at_mark, now);
        entry.has_mark = true;
        entry.mark = v.mark.mark;
        if (const now_estimate e = estimate_at(s->fit, *s, since, at); e.known) {
            entry.placed = true;
            entry.offset = e.offset;
            entry.offset_bound = e.bound;
        }
    }

    apply_plan p{};
    std::string done;
    if (mode == apply_mode::advised) {
        if (const std::string why = mark_problem(v.mark, voice::command_line); !why.empty())
            return refuse(err, why);
        if (!s)
            return refuse(err, no_mark_line_text());
        p = plan_apply(s->fit, stretch_ended_by(since), doubted_lately(*s, at), now);
        entry.kind = correction_kind::apply;
        entry.rated = true;
        entry.ppm = s->fit.ppm;
        entry.bound = s->fit.bound;
        done = applied_text(p, entry.ppm, entry.bound, dry_run);
    } else if (mode == apply_mode::saved) {
        if (!v.last)
            return refuse(err, no_saved_correction_text());
        p = plan_setting(v.last->state.tick, v.last->state.freq, now);
        entry.kind = correction_kind::saved;
        entry.rated = v.last->rated;
        entry.ppm = v.last->ppm;
        entry.bound = v.last->bound;
        done = setting_text(p, entry.kind, v.last->clock, dry_run);
    } else {
        p = plan_setting(nominal_tick(now.hz), 0, now);
        entry.kind = correction_kind::nominal;
        done = setting_text(p, entry.kind, {}, dry_run);
    }
    if (p.refusal == apply_refusal::none && p.tick == now.tick && p.freq == now.freq)
        p.refusal = apply_refusal::in_force;
    if (p.refusal == apply_refusal::in_force) {
        std::fprintf(out, "%s\n", in_force_text(p).c_str());
        return 0;
    }
    if (p.refusal != apply_refusal::none)
        return refuse(err, apply_refusal_text(p));
    if (dry_run) {
        std::fprintf(out, "%s\n", done.c_str());
        return 0;
    }
    return set_and_log(p, entry, done, out, err);
}

}  // namespace kronlog
