#include "core/history.hpp"

#include <algorithm>
#include <cmath>

#include "core/correction.hpp"

namespace kronlog {

namespace {

stretch start_stretch(int number, const logged_mark& m, std::string_view line,
                      std::vector<history_point>&& storage) {
    stretch s{};
    s.points = std::move(storage);
    s.points.clear();
    s.number = number;
    s.mark = m;
    s.at_mark = m.state;
    history_point p{};
    p.is_mark = true;
    p.id = m.at;
    p.when = moment_of(m.mark);
    // A mark taken against a reference may say how far off the clock was then, and how well.
    const auto offset = field_value(line, "offset");
    const auto error = field_value(line, "error");
    const auto o = offset ? parse_seconds(*offset) : std::nullopt;
    const auto e = error ? parse_seconds(*error) : std::nullopt;
    p.offset = o.value_or(0.0);
    p.error = e && *e >= least_error ? *e : key_press_error;
    p.network = field_value(line, "source").value_or("").starts_with("ntp:");
    if (p.network && field_value(line, "auth").value_or("") == "nts")
        p.flags |= flag_authenticated;
    p.fitted = true;
    s.points.push_back(p);
    return s;
}

void add_measure(stretch& s, const logged_measure& m) { s.points.push_back(point_of(s, m)); }

// Whether a point's flags say the stretch ended at it.
bool ends_stretch(unsigned flags) {
    return (flags & (flag_restarted | flag_slept | flag_retuned)) != 0;
}

}  // namespace

std::string flag_words(unsigned flags, const char* sep) {
    static constexpr std::pair<unsigned, const char*> words[] = {
        {flag_excluded, "excluded"},
        {flag_restarted, "after a restart"},
        {flag_slept, "after a sleep"},
        {flag_retuned, "after new tick/freq"},
        {flag_after_end, "after the stretch ended"},
        {flag_step_corrected, "step corrected"},
        {flag_outlier, "struck late or mistyped"},
        {flag_not_after, "not after the mark"},
        {flag_doubted, "doubted"},
        {flag_authenticated, "authenticated by NTS"},
        {flag_steered, "steered by a time service"},
    };
    std::string text;
    for (const auto& [bit, word] : words)
        if (flags & bit)
            text += (text.empty() ? "" : sep) + std::string(word);
    return text;
}

int latest_mark(history_builder& h, const mark_record& mark) {
    if (h.last_number != 0 && mark == h.last_named)
        return h.last_number;
    const auto at = h.latest.find(mark);
    if (at == h.latest.end())
        return 0;
    h.last_named = mark;
    h.last_number = at->second;
    return at->second;
}

void add_measure_line(history_builder& h, const logged_measure& m) {
    const int number = latest_mark(h, m.mark);
    if (number == 0)
        return;
    const auto s = h.open.find(number);
    if (s != h.open.end())
        add_measure(s->second, m);
}

void add_line(history_builder& h, std::string_view line) {
    if (line.starts_with("measure ")) {
        // Held to one mark, the lines of the others are passed over on their first field.
        if (h.only) {
            mark_record named{};
            const auto field = field_value(line, "mark");
            if (!field || !parse_mark_numbers(*field, named) || named != *h.only)
                return;
        }
        if (parse_measure_line(line, h.measure))
            add_measure_line(h, h.measure.measure);
    } else if (line.starts_with("mark ")) {
        const auto m = parse_mark_line(line);
        if (!m)
            return;
        const int number = ++h.marks;
        h.latest[m->mark] = number;
        h.last_number = 0;
        if (h.only) {
            if (*h.only != m->mark)
                return;
            h.open.clear();
        }
        h.open.emplace(number, start_stretch(number, *m, line, std::move(h.spare)));
    } else if (line.starts_with("correction ")) {
        const auto c = parse_correction_line(line);
        if (!c || !c->has_mark || (h.only && *h.only != c->mark))
            return;
        const int number = latest_mark(h, c->mark);
        if (const auto s = h.open.find(number); number != 0 && s != h.open.end())
            begin_corrected(s->second, *c);
    } else if (line.starts_with("exclude ") || line.starts_with("include ")) {
        if (h.exclusions_known)
            return;
        if (const auto e = parse_exclusion_line(line))
            h.excluded[{static_cast<long long>(e->id.tv_sec), e->id.tv_nsec}] = e->exclude;
    }
}

void begin_corrected(stretch& s, const logged_correction& c) {
    // A setting that changed nothing, or one the fit could not place the clock at, begins
    // nothing: the stretch runs on, or the checks end it as any new tick or freq does.
    if (!c.placed || (c.state.tick == s.mark.state.tick && c.state.freq == s.mark.state.freq))
        return;
    stretch next{};
    next.number = s.number;
    next.mark = s.mark;
    next.mark.at = c.at;
    next.mark.state = c.state;
    next.at_mark = c.state;
    next.corrected = c;
    const double start_offset = s.points.empty() ? 0.0 : s.points.front().offset;
    next.since_mark = s.since_mark +
                      (static_cast<double>(c.at.tv_sec) - static_cast<double>(s.mark.at.tv_sec)) +
                      static_cast<double>(c.at.tv_nsec - s.mark.at.tv_nsec) / 1e9 - c.offset +
                      start_offset;
    history_point p{};
    p.is_mark = true;
    p.id = c.at;
    p.when = c.clock;
    p.offset = c.offset;
    p.error = std::max(c.offset_bound, least_error);
    p.network = true;
    p.fitted = true;
    next.points.push_back(p);
    stretch before = std::move(s);
    next.earlier = std::move(before.earlier);
    next.earlier.push_back(std::move(before));
    s = std::move(next);
}

void finish_stretch(stretch& s, const history_builder& h) {
    for (stretch& e : s.earlier)
        finish_stretch(e, h);
    bool ended = false;
    std::vector<fit_point> in;
    for (history_point& p : s.points) {
        if (p.is_mark) {
            in.push_back({p.elapsed, p.offset, p.error});
            continue;
        }
        // Once the clock was disturbed, every later point is shown but not fitted.
        const bool ends = ends_stretch(p.flags);
        if (ended && !ends)
            p.flags |= flag_after_end;
        p.fitted = !ended && !ends;
        ended = ended || ends;
        // A reference that is not after the mark makes no rate with it, whatever else holds.
        if (!(p.elapsed > 0)) {
            p.flags |= flag_not_after;
            p.fitted = false;
        }
        const auto x = h.excluded.find({static_cast<long long>(p.id.tv_sec), p.id.tv_nsec});
        if (x != h.excluded.end() && x->second) {
            p.flags |= flag_excluded;
            p.fitted = false;
        }
        if (x != h.excluded.end() && !x->second)
            p.flags &= ~static_cast<unsigned>(flag_doubted);
        if (p.flags & (flag_doubted | flag_steered))
            p.fitted = false;
        if (p.fitted)
            in.push_back({p.elapsed, p.offset, p.error});
    }
    s.fit = fit_line(in);
    s.fitted = static_cast<int>(in.size());
    if (!s.fit.known)
        return;
    for (history_point& p : s.points) {
        const point_off off = off_the_line(s.fit, {p.elapsed, p.offset, p.error});
        p.residual = off.residual;
        if (off.outlier)
            p.flags |= flag_outlier;
    }
}

stretch bare_stretch(const mark_record& mark, const timespec& at) {
    logged_mark m{};
    m.mark = mark;
    m.at = at;
    stretch s = start_stretch(1, m, "", {});
    s.at_mark.reset();
    return s;
}

history_point point_of(const stretch& s, const logged_measure& m) {
    history_point p{};
    p.id = m.reading;
    p.when = m.reference;
    p.error = m.error;
    p.network = m.network;
    if (m.network && m.authenticated)
        p.flags |= flag_authenticated;
    const timespec& mark_at = s.mark.at;
    const double mark_offset = s.points.empty() ? 0.0 : s.points.front().offset;
    // The reference's true instant, counted from the reading's whole second: both are near the
    // reading, so the difference keeps its nanoseconds. The whole seconds are subtracted as
    // doubles, exact for every instant a clock gives and never an overflow for one a damaged
    // line gives.
    const double back = static_cast<double>(m.reading.tv_nsec) / 1e9 - m.ahead;
    // A typed reference is a whole second, which the logged offset (once in hundredths) finds
    // again however it was rounded.
    const double ref = !m.network && m.reference.ths == 0 ? std::round(back) : back;
    p.offset = static_cast<double>(m.reading.tv_nsec) / 1e9 - ref;
    p.elapsed = (static_cast<double>(m.reading.tv_sec) - static_cast<double>(mark_at.tv_sec)) +
                ref - static_cast<double>(mark_at.tv_nsec) / 1e9 + mark_offset;
    const clock_checks c = compare_states(s.at_mark, m.state);
    if (c.restarted)
        p.flags |= flag_restarted;
    if (c.slept)
        p.flags |= flag_slept;
    if (c.correction_changed)
        p.flags |= flag_retuned;
    if (m.doubted)
        p.flags |= flag_doubted;
    if (c.steered)
        p.flags |= flag_steered;
    // A step is known to the nanosecond from the realtime clock against the boot-time one, so it
    // is taken off the offset and the point stays in the fit.
    if (c.available && !c.restarted && c.stepped) {
        p.step = static_cast<double>(c.step) / 1e9;
        p.offset -= p.step;
        p.flags |= flag_step_corrected;
    }
    p.fitted = !ends_stretch(p.flags) && !(p.flags & flag_steered);
    return p;
}

namespace {

// A point as the judgement weighs it.
struct judged {
    double t, x, error, floor;
    bool is_new;
    bool in = true;
};

// Weighted sums of points about a centre, from which the line of all of them less any one is
// worked without fitting again.
struct line_sums {
    double w = 0, t = 0, x = 0, tt = 0, tx = 0, xx = 0;
    int n = 0;
};

struct loo_line {
    bool known;
    double slope;  // seconds per second
    double bound;  // of the slope, widened by the scatter as the fit widens it
};

// The line of the sums less the point (t, x, w), all centred on the same centre; t_less is
// Student's t for the degrees of freedom of the points less one.
loo_line line_without(const line_sums& s, double t, double x, double w, double t_less) {
    const double sw = s.w - w;
    const double st = s.t - w * t;
    const double sx = s.x - w * x;
    const int n = s.n - 1;
    if (n < 2 || !(sw > 0))
        return {false, 0, 0};
    const double ctt = (s.tt - w * t * t) - st * st / sw;
    const double ctx = (s.tx - w * t * x) - st * sx / sw;
    const double cxx = (s.xx - w * x * x) - sx * sx / sw;
    if (!(ctt > 0))
        return {false, 0, 0};
    const double slope = ctx / ctt;
    double bound = std::sqrt(1 / ctt);
    if (n >= 3) {
        const double chi2 = std::max(0.0, cxx - slope * ctx) / (n - 2);
        if (chi2 > 1)
            bound *= std::sqrt(chi2) * t_less;
    }
    return {true, slope, bound};
}

}  // namespace

point_judgement judge_point(const stretch& s, const history_builder& h, const history_point& p) {
    point_judgement r{};
    // A reference at the mark itself gives no rate and is judged no further.
    if (!(p.elapsed > 0)) {
        r.kind = p.elapsed < 0 ? doubt_kind::before_mark : doubt_kind::none;
        return r;
    }
    stretch copy = s;
    finish_stretch(copy, h);
    const history_point& mark = copy.points.front();
    std::vector<judged> pool;
    // Past the stretch's end, the point counts against the mark alone.
    const bool ended = ends_stretch(p.flags) ||
                       std::any_of(copy.points.begin(), copy.points.end(), [](const auto& q) {
                           return ends_stretch(q.flags);
                       });
    if (!ended)
        for (const history_point& q : copy.points) {
            if (q.is_mark || !(q.elapsed > 0) || (q.flags & flag_excluded))
                continue;
            pool.push_back({q.elapsed, q.offset, q.error,
                            q.network ? network_doubt_floor : key_doubt_floor, false});
        }
    pool.push_back({p.elapsed, p.offset, p.error,
                    p.network ? network_doubt_floor : key_doubt_floor, true});
    const double mark_w = 1 / (mark.error * mark.error);
    for (;;) {
        // Centred on the weighted means of the points in, the sums lose nothing to the size of
        // the times.
        double sw = mark_w, st = 0, sx = mark_w * mark.offset;
        for (const judged& j : pool)
            if (j.in) {
                const double w = 1 / (j.error * j.error);
                sw += w;
                st += w * j.t;
                sx += w * j.x;
            }
        const double tc = st / sw;
        const double xc = sx / sw;
        line_sums sums;
        const auto add = [&](double t, double x, double w) {
            t -= tc;
            x -= xc;
            sums.w += w;
            sums.t += w * t;
            sums.x += w * x;
            sums.tt += w * t * t;
            sums.tx += w * t * x;
            sums.xx += w * x * x;
            ++sums.n;
        };
        add(0, mark.offset, mark_w);
        for (const judged& j : pool)
            if (j.in)
                add(j.t, j.x, 1 / (j.error * j.error));
        // One t for every point left out in turn: each leaves as many degrees of freedom.
        const double t_less = student_t(sums.n - 3);
        judged* worst = nullptr;
        double worst_ratio = 1;
        for (judged& j : pool) {
            if (!j.in)
                continue;
            const double w = 1 / (j.error * j.error);
            const loo_line l = line_without(sums, j.t - tc, j.x - xc, w, t_less);
            const double expected = mark.offset + (l.known ? l.slope * j.t : 0.0);
            // With no line, the largest drift is a limit a running clock keeps within, not one
            // bound of a spread: it is allowed once, the errors of the mark and the point their
            // bounds besides.
            const double errors = std::hypot(mark.error, j.error);
            const double predicted = l.bound * j.t;
            const double allowed =
                l.known ? std::max(doubt_bounds * std::hypot(predicted, errors), j.floor)
                        : std::max(largest_drift * j.t + doubt_bounds * errors, j.floor);
            const double off = std::fabs(j.x - expected);
            if (j.is_new) {
                r.expected = expected;
                r.allowed = allowed;
            }
            // A point not a number off is as far off as can be.
            const double ratio = off / allowed;
            if (!(ratio <= worst_ratio)) {
                worst = &j;
                worst_ratio = std::isnan(ratio) ? INFINITY : ratio;
            }
        }
        if (!worst)
            break;
        if (worst->is_new) {
            r.kind = doubt_kind::off_the_fit;
            break;
        }
        worst->in = false;
    }
    if (r.kind == doubt_kind::off_the_fit && !p.network) {
        // A reference typed in another zone's time is off by whole hours, less the key's error.
        const double off = std::fabs(p.offset - r.expected);
        const double hours = std::round(off / 3600);
        if (hours >= 1 && hours <= 24 && std::fabs(off - hours * 3600) <= r.allowed) {
            r.kind = doubt_kind::whole_hours;
            r.hours = static_cast<int>(hours);
        }
    }
    return r;
}

measured_fit fit_measurement(stretch& s, const history_builder& h, const logged_measure& m) {
    measured_fit r{};
    s.points.push_back(point_of(s, m));
    finish_stretch(s, h);
    r.point = s.points.back();
    r.ended = ends_stretch(r.point.flags) || (r.point.flags & flag_after_end);
    if (!r.ended) {
        r.fit = s.fit;
        r.measurements = s.fitted - 1;
        return r;
    }
    // Past the stretch's end neither the points before nor the mark tell anything of the clock
    // now: the time it was off drifted on another clock, or under another correction.
    r.fit = fit_line({});
    return r;
}

withholding stretch_withholding(const stretch& s, const clock_checks& since, bool current) {
    unsigned flags = 0;
    for (const history_point& p : s.points)
        flags |= p.flags;
    const bool restarted = (flags & flag_restarted) || (current && since.restarted);
    const bool slept = (flags & flag_slept) || (current && since.slept);
    const bool retuned = (flags & flag_retuned) || (current && since.correction_changed);
    if (restarted)
        return withholding::restarted;
    if (slept)
        return withholding::slept;
    // A time service changes the frequency as it steers: that it steers is the reason.
    if ((flags & flag_steered) || (s.at_mark && steered(*s.at_mark)) ||
        (current && since.steered))
        return withholding::steered;
    if (retuned)
        return withholding::correction_changed;
    return withholding::none;
}

bool stretch_steered(const stretch& s, const clock_checks& since) {
    if (since.steered || (s.at_mark && steered(*s.at_mark)))
        return true;
    for (const history_point& p : s.points)
        if (p.flags & flag_steered)
            return true;
    return false;
}

stretch_answer answer_stretch(const stretch& s, const clock_state& now_state, bool current,
                              bool reference_doubted, const timespec& now) {
    stretch_answer a{};
    const clock_checks since = compare_states(s.at_mark, now_state);
    a.ended = stretch_withholding(s, since, current);
    a.steered = stretch_steered(s, since);
    a.fix = {correction_status::withheld, 0, 0,
             reference_doubted ? withholding::reference_doubted : withholding::none};
    if (a.ended == withholding::none) {
        a.fit = s.fit;
        a.measurements = s.fit.known ? s.fitted - 1 : 0;
    }
    const clock_state& in_force = s.at_mark && s.at_mark->tick != 0 ? *s.at_mark : now_state;
    a.hz = in_force.hz;
    if (a.fit.known || a.ended != withholding::none)
        a.fix = advise_correction(a.fit.ppm, a.fit.bound, a.ended, reference_doubted,
                                  in_force.tick, in_force.freq, in_force.hz);
    a.estimate = estimate_at(a.fit, s, since, now);
    return a;
}

renewal mark_renewal(const stretch& s, const clock_checks& since) {
    unsigned flags = 0;
    for (const history_point& p : s.points)
        flags |= p.flags;
    if (since.restarted || (flags & flag_restarted))
        return renewal::restarted;
    if (since.slept || (flags & flag_slept))
        return renewal::slept;
    // A time service changes the frequency as it steers; marking again for each change would
    // leave no stretch to measure the offset over.
    if ((since.correction_changed || (flags & flag_retuned)) && !stretch_steered(s, since))
        return renewal::retuned;
    // A measurement disagrees with the mark when it is left out as doubted or not after it, or
    // lies farther from the mark's offset than a running clock can drift: points that agree with
    // one another but not with a wrong mark are not doubted for long, and are fitted with it.
    const history_point& mark = s.points.front();
    const auto disagrees = [&](const history_point& p) {
        const double floor = p.network ? network_doubt_floor : key_doubt_floor;
        const double most = std::max(floor, largest_drift * std::fabs(p.elapsed));
        return (p.flags & (flag_doubted | flag_not_after)) != 0 ||
               !(std::fabs(p.offset - mark.offset) <= most);
    };
    int in_a_row = 0;
    for (const history_point& p : s.points) {
        if (p.is_mark)
            continue;
        if (!disagrees(p)) {
            // A measurement fitted that agrees with the mark makes the mark good.
            if (p.fitted)
                return renewal::none;
            in_a_row = 0;
        } else {
            ++in_a_row;
        }
    }
    return in_a_row >= doubted_in_a_row ? renewal::doubted : renewal::none;
}

const char* renewal_word(renewal r) {
    switch (r) {
    case renewal::no_mark:
        return "no-mark";
    case renewal::restarted:
        return "restarted";
    case renewal::slept:
        return "slept";
    case renewal::retuned:
        return "retuned";
    case renewal::doubted:
        return "doubted";
    case renewal::none:
        break;
    }
    return "";
}

no_rate_reason why_no_rate(const stretch& s) {
    bool any = false;
    bool all_not_after = true;
    bool all_past_end = true;
    unsigned ended = 0;  // the flags of the point that ended the stretch
    for (const history_point& p : s.points) {
        if (p.is_mark)
            continue;
        any = true;
        all_not_after = all_not_after && (p.flags & flag_not_after);
        if (ended == 0 && ends_stretch(p.flags))
            ended = p.flags;
        all_past_end = all_past_end && ended != 0;
    }
    if (!any)
        return no_rate_reason::no_measurement;
    if (all_past_end)
        return ended & flag_restarted ? no_rate_reason::restarted
               : ended & flag_slept   ? no_rate_reason::slept
                                      : no_rate_reason::retuned;
    return all_not_after ? no_rate_reason::not_after : no_rate_reason::left_out;
}

no_rate_reason no_rate_of(withholding ended) {
    switch (ended) {
    case withholding::restarted:
        return no_rate_reason::restarted;
    case withholding::slept:
        return no_rate_reason::slept;
    case withholding::steered:
        return no_rate_reason::steered;
    default:
        return no_rate_reason::retuned;
    }
}

stretch* held_stretch(history_builder& h) {
    return h.open.empty() ? nullptr : &h.open.begin()->second;
}

now_estimate estimate_now(const fit_result& f, double since_mark, double step) {
    if (!f.known)
        return {};
    // The elapsed of the fit is on the reference's timescale: the clock's own count less what
    // the clock has gained meanwhile, found once again from the first guess.
    double elapsed = since_mark;
    for (int i = 0; i < 2; ++i)
        elapsed = since_mark - (offset_at(f, elapsed).offset + step);
    const fitted_offset o = offset_at(f, elapsed);
    return {true, o.offset + step, o.bound, f.ppm, f.bound};
}

now_estimate estimate_at(const fit_result& f, const stretch& s, const clock_checks& since,
                         const timespec& now) {
    if (!f.known || stretch_ended_by(since) != withholding::none)
        return {};
    // In doubles: a damaged mark line's instant may be any number of seconds.
    const double since_mark =
        static_cast<double>(now.tv_sec) - static_cast<double>(s.mark.at.tv_sec) +
        static_cast<double>(now.tv_nsec - s.mark.at.tv_nsec) / 1e9 + s.points.front().offset;
    const double step =
        since.available && since.stepped ? static_cast<double>(since.step) / 1e9 : 0.0;
    return estimate_now(f, since_mark, step);
}

}  // namespace kronlog
