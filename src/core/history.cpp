#include "core/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/fileio.hpp"

namespace kronlog {

namespace {

std::tuple<int, int, int, int, int, int, int> key_of(const mark_record& m) {
    return {m.th0, m.tm0, m.ts0, m.ths0, m.tmo0, m.td0, m.ty0};
}

stretch start_stretch(int number, const logged_mark& m, std::string_view line) {
    stretch s{};
    s.number = number;
    s.mark = m;
    s.at_mark = m.state;
    history_point p{};
    p.is_mark = true;
    p.id = m.at;
    p.when = {m.mark.th0, m.mark.tm0, m.mark.ts0, m.mark.ths0, m.mark.tmo0, m.mark.td0,
              m.mark.ty0};
    // A mark taken against a reference may say how far off the clock was then, and how well.
    const auto offset = field_value(line, "offset");
    const auto error = field_value(line, "error");
    const auto o = offset ? parse_seconds(*offset) : std::nullopt;
    const auto e = error ? parse_seconds(*error) : std::nullopt;
    p.offset = o.value_or(0.0);
    p.error = e && *e >= least_error ? *e : key_press_error;
    p.fitted = true;
    s.points.push_back(p);
    return s;
}

void add_measure(stretch& s, const logged_measure& m) {
    history_point p{};
    p.id = m.reading;
    p.when = m.reference;
    p.elapsed = m.elapsed;
    p.offset = m.ahead;
    p.error = m.error;
    const clock_checks c = compare_states(s.at_mark, m.state);
    if (c.restarted)
        p.flags |= flag_restarted;
    if (c.slept)
        p.flags |= flag_slept;
    if (c.correction_changed)
        p.flags |= flag_retuned;
    const bool ends = (p.flags & (flag_restarted | flag_slept | flag_retuned)) != 0;
    // A step is known to the nanosecond from the realtime clock against the boot-time one, so it
    // is taken off the offset and the point stays in the fit.
    if (c.available && !c.restarted && c.stepped) {
        p.step = static_cast<double>(c.step) / 1e9;
        p.offset -= p.step;
        p.flags |= flag_step_corrected;
    }
    p.fitted = !ends;
    s.points.push_back(p);
}

// The fitted points of the one stretch h holds, if it holds one.
stretch_points points_held(history_builder& h) {
    stretch_points r{};
    if (h.open.empty())
        return r;
    stretch& s = h.open.begin()->second;
    finish_stretch(s, h);
    r.found = true;
    r.state = s.mark.state;
    for (const history_point& p : s.points) {
        if (p.fitted)
            r.points.push_back({p.elapsed, p.offset, p.error});
        if (p.flags & (flag_restarted | flag_slept | flag_retuned))
            r.ended = true;
    }
    return r;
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
    };
    std::string text;
    for (const auto& [bit, word] : words)
        if (flags & bit)
            text += (text.empty() ? "" : sep) + std::string(word);
    return text;
}

log_scan scan_log(const char* path, const std::function<void(std::string_view)>& line) {
    fd_guard fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return {errno == ENOENT ? log_status::missing : log_status::unreadable, errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {log_status::unreadable, errno};
    if (!S_ISREG(st.st_mode))
        return {log_status::unreadable, EINVAL};
    // One buffer for the whole file: a line is handed over where it lies, and only the start of
    // a line cut by the end of a read is moved to the front.
    constexpr std::size_t chunk = 256 * 1024;
    const std::unique_ptr<char[]> buf(new char[chunk + log_line_most]);
    std::size_t held = 0;   // bytes of an unfinished line at the front
    bool skipping = false;  // inside a line too long to be one: passed over up to its end
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.get() + held, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {log_status::unreadable, errno};
        if (n == 0)
            break;
        const char* p = buf.get();
        const char* end = buf.get() + held + static_cast<std::size_t>(n);
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (!nl)
                break;
            if (!skipping && static_cast<std::size_t>(nl - p) <= log_line_most) {
                std::string_view l(p, static_cast<std::size_t>(nl - p));
                if (l.ends_with('\r'))
                    l.remove_suffix(1);
                line(l);
            }
            skipping = false;
            p = nl + 1;
        }
        held = static_cast<std::size_t>(end - p);
        if (skipping || held > log_line_most) {
            skipping = true;
            held = 0;
        } else {
            std::memmove(buf.get(), p, held);
        }
    }
    // A last line without its line break, as a write cut short leaves it, is damaged and would
    // be passed over anyway, but a whole one is read.
    if (!skipping && held > 0) {
        std::string_view l(buf.get(), held);
        if (l.ends_with('\r'))
            l.remove_suffix(1);
        line(l);
    }
    return {log_status::ok, 0};
}

void add_line(history_builder& h, std::string_view line) {
    if (line.starts_with("measure ")) {
        // Held to one mark, the lines of the others are passed over on their first field.
        if (h.only) {
            mark_record named{};
            const auto field = field_value(line, "mark");
            if (!field || !parse_mark_numbers(*field, named) || key_of(named) != key_of(*h.only))
                return;
        }
        const auto m = parse_measure_line(line);
        if (!m)
            return;
        const auto at = h.latest.find(key_of(m->mark));
        if (at == h.latest.end())
            return;
        const auto s = h.open.find(at->second);
        if (s != h.open.end())
            add_measure(s->second, *m);
    } else if (line.starts_with("mark ")) {
        const auto m = parse_mark_line(line);
        if (!m)
            return;
        const int number = ++h.marks;
        h.latest[key_of(m->mark)] = number;
        if (h.only) {
            if (key_of(*h.only) != key_of(m->mark))
                return;
            h.open.clear();
        }
        h.open.emplace(number, start_stretch(number, *m, line));
    } else if (line.starts_with("exclude ") || line.starts_with("include ")) {
        if (h.exclusions_known)
            return;
        if (const auto e = parse_exclusion_line(line))
            h.excluded[{static_cast<long long>(e->id.tv_sec), e->id.tv_nsec}] = e->exclude;
    }
}

void finish_stretch(stretch& s, const history_builder& h) {
    bool ended = false;
    std::vector<fit_point> in;
    for (history_point& p : s.points) {
        if (p.is_mark) {
            in.push_back({p.elapsed, p.offset, p.error});
            continue;
        }
        // Once the clock was disturbed, every later point is shown but not fitted.
        if (ended)
            p.fitted = false;
        if (!p.fitted) {
            if (ended && !(p.flags & (flag_restarted | flag_slept | flag_retuned)))
                p.flags |= flag_after_end;
            ended = true;
        }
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
        if (p.fitted)
            in.push_back({p.elapsed, p.offset, p.error});
    }
    s.fit = fit_line(in);
    s.fitted = static_cast<int>(in.size());
    for (history_point& p : s.points) {
        if (!s.fit.known)
            continue;
        p.residual = p.offset - (s.fit.intercept + s.fit.ppm / 1e6 * p.elapsed);
        if (std::fabs(p.residual) > outlier_errors * p.error)
            p.flags |= flag_outlier;
    }
}

stretch_points stretch_points_of(std::string_view log, const mark_record& mark) {
    history_builder h;
    h.only = mark;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        add_line(h, line);
    }
    return points_held(h);
}

stretch_points read_stretch_points(const char* path, const mark_record& mark) {
    history_builder h;
    h.only = mark;
    if (scan_log(path, [&](std::string_view line) { add_line(h, line); }).status !=
        log_status::ok)
        return {};
    return points_held(h);
}

}  // namespace kronlog
