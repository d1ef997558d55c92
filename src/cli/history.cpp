#include "cli/history.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/chart.hpp"
#include "cli/metrics.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "core/numbers.hpp"
#include "core/words.hpp"
#include "platform/clock.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"

namespace kronlog {

namespace {

// The reference's own instant, in UTC: the reading less the clock's offset from the reference
// before any step was taken off.
timespec reference_instant(const history_point& p) {
    constexpr long long billion = 1000000000;
    const long long ns = std::llround(std::clamp(p.offset + p.step, -9e9, 9e9) * 1e9);
    long long sec = static_cast<long long>(p.id.tv_sec) - ns / billion;
    long long nsec = p.id.tv_nsec - ns % billion;
    if (nsec < 0) {
        nsec += billion;
        --sec;
    } else if (nsec >= billion) {
        nsec -= billion;
        ++sec;
    }
    return {static_cast<std::time_t>(sec), static_cast<long>(nsec)};
}

// The seconds from a to b, both instants, to the nanosecond: "63072005.112642407",
// "-0.500000000".
std::string span_between(const timespec& a, const timespec& b) {
    long long sec = static_cast<long long>(b.tv_sec) - static_cast<long long>(a.tv_sec);
    long nsec = b.tv_nsec - a.tv_nsec;
    if (nsec < 0) {
        nsec += 1000000000;
        --sec;
    }
    // Below zero, the whole seconds count up towards zero and the nanoseconds with them.
    const bool negative = sec < 0;
    if (negative && nsec != 0) {
        ++sec;
        nsec = 1000000000 - nsec;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%09ld", negative && sec == 0 ? "-" : "", sec, nsec);
    return text;
}

std::string utc_text(const timespec& at) {
    std::tm tm{};
    const std::time_t sec = at.tv_sec;
    char text[80];
    if (!::gmtime_r(&sec, &tm))
        return point_id_text(at);
    char day[48];
    std::strftime(day, sizeof day, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text, sizeof text, "%s.%09ldZ", day, at.tv_nsec);
    return text;
}

// A row of --history, put together in place: a log of years of hourly measurements prints one
// for each, and writing them by hand costs a fraction of formatting them with printf. No row is
// longer than text.
struct row_text {
    char text[512];
    char* at = text;

    row_text() = default;
    row_text(const row_text&) = delete;  // at points into its own text
    row_text& operator=(const row_text&) = delete;
    void clear() { at = text; }

    std::size_t size() const { return static_cast<std::size_t>(at - text); }
    std::string_view done() const { return {text, size()}; }
    void put(char c) { *at++ = c; }
    void put(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    // Spaces up to column, and at least one: no two figures ever run together.
    void pad_to(std::size_t column) {
        do
            *at++ = ' ';
        while (size() < column);
    }
    // text right-aligned to end at column, at least one space before it.
    void put_right(std::string_view s, std::size_t column) {
        pad_to(column > s.size() ? column - s.size() : 0);
        put(s);
    }
};

void put_int(row_text& row, long long v, int digits = 1) {
    // Most are the two digits of a time of day.
    if (digits == 2 && v >= 0 && v < 100) {
        row.put(static_cast<char>('0' + v / 10));
        row.put(static_cast<char>('0' + v % 10));
        return;
    }
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    (void)ec;
    for (auto n = static_cast<int>(end - text); n < digits; ++n)
        row.put('0');
    row.put(std::string_view(text, static_cast<std::size_t>(end - text)));
}

// x rounded to decimals places (0 to 9) into text, which holds 64; a value that rounds to zero is
// written as zero, never as "-0.000". The length written.
std::size_t fixed_text(char* text, double x, int decimals) {
    static constexpr double scale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    // Unless x lies within a hair of halfway between two of its last places, its digits are
    // x * 10^decimals to the nearest whole number (the product is off by 1e-4 at most below
    // 1e12), which is worked far faster than the exact decimal expansion of x; the rest are
    // expanded.
    const double scaled = x * scale[decimals];
    const double whole = std::nearbyint(scaled);
    char* p = text;
    if (std::fabs(scaled) < 1e12 && std::fabs(scaled - whole) < 0.49) {
        const auto t = static_cast<long long>(whole);
        const unsigned long long a =
            t < 0 ? 0 - static_cast<unsigned long long>(t) : static_cast<unsigned long long>(t);
        const auto unit = static_cast<unsigned long long>(scale[decimals]);
        if (t < 0)
            *p++ = '-';
        p = std::to_chars(p, text + 64, a / unit).ptr;
        if (decimals > 0) {
            *p++ = '.';
            char* const end = p + decimals;
            auto frac = a % unit;
            for (char* d = end; d > p; frac /= 10)
                *--d = static_cast<char>('0' + frac % 10);
            p = end;
        }
        return static_cast<std::size_t>(p - text);
    }
    const auto [end, ec] = std::to_chars(text, text + 64, x, std::chars_format::fixed, decimals);
    if (ec != std::errc{})
        return 0;
    const std::string_view digits(text, static_cast<std::size_t>(end - text));
    if (digits.starts_with('-') && digits.find_first_of("123456789") == std::string_view::npos)
        return fixed_text(text, 0.0, decimals);
    return digits.size();
}

// x right-aligned to end at column, with decimals places where it fits in width and fewer where
// it would not, so that a figure of years still leaves the row its 80 columns.
void put_fixed(row_text& row, double x, int decimals, std::size_t width, std::size_t column) {
    char text[64];
    std::size_t n = fixed_text(text, x, decimals);
    while (n > width && decimals > 0)
        n = fixed_text(text, x, --decimals);
    row.put_right(std::string_view(text, n), column);
}

// Seconds to the nearest one as days, hours, minutes and seconds: "40 d 00:00:00".
void put_span(row_text& row, double seconds) {
    const auto whole = std::llround(std::min(std::fabs(seconds), 9e18));
    if (seconds < 0 && whole != 0)
        row.put('-');
    put_int(row, whole / 86400);
    row.put(" d ");
    put_int(row, whole / 3600 % 24, 2);
    row.put(':');
    put_int(row, whole / 60 % 60, 2);
    row.put(':');
    put_int(row, whole % 60, 2);
}

// As point_id_text.
void put_id(row_text& row, const timespec& id) {
    put_int(row, static_cast<long long>(id.tv_sec));
    row.put('.');
    put_int(row, id.tv_nsec, 9);
}

// The table's columns: where each figure ends (the reference starts at 2 and the id one space
// after the residual), and the widths the figures keep to.
constexpr std::size_t table_width = 80;
constexpr std::size_t span_end = 37;
constexpr std::size_t offset_end = 48;
constexpr std::size_t residual_end = 59;
constexpr std::size_t figure_width = 10;
// The flags of a row are told on the lines under it, from this column.
constexpr std::size_t flags_column = 22;

// A network point's offset and residual are told to the microsecond, finer than its bound; a
// key press's to the millisecond.
int decimals_of(const history_point& p) { return p.network ? 6 : 3; }

// The table's row of p onto text: its reference, the time after the mark, its offset and
// residual and, last, its id, whole so that it can be copied; then its flags on the lines
// under it. A row too wide for the id (figures of ages) gives it a line of its own. The time
// after the mark counts since_mark, the seconds from the mark to the stretch's start.
void put_row(const history_point& p, double since_mark, std::string& text) {
    row_text row;
    row.put("  ");
    row.at = put_date_time_seconds(row.at, p.when);
    row_text span;
    put_span(span, p.elapsed + since_mark);
    row.put_right(span.done(), span_end);
    put_fixed(row, p.offset, decimals_of(p), figure_width, offset_end);
    put_fixed(row, p.residual, decimals_of(p), figure_width, residual_end);
    row_text id;
    put_id(id, p.id);
    if (row.size() + 1 + id.size() > table_width) {
        text += row.done();
        text += '\n';
        row.clear();
        row.pad_to(flags_column);
    } else {
        row.put(' ');
    }
    row.put(id.done());
    text += row.done();
    text += '\n';
    if (!p.flags)
        return;
    // The flags, as many on a line as fit.
    const std::string flags = point_flag_words(p, ", ", true);
    std::string line(flags_column, ' ');
    for (std::size_t from = 0; from < flags.size();) {
        const std::size_t comma = flags.find(", ", from);
        const std::size_t to = comma == std::string::npos ? flags.size() : comma + 1;
        if (line.size() > flags_column && line.size() + 1 + (to - from) > table_width) {
            text += line;
            text += '\n';
            line.assign(flags_column, ' ');
        } else if (line.size() > flags_column) {
            line += ' ';
        }
        line.append(flags, from, to - from);
        from = to + 1;
    }
    text += line;
    text += '\n';
}

// The CSV lines of the points of one stretch of a mark, their times counted from the mark's true
// instant from: the difference of the two instants in whole nanoseconds, since years after the
// mark a double of seconds no longer holds the nanoseconds.
void print_csv(const stretch& s, const timespec& from, std::FILE* out) {
    const auto figure = [](double x) {
        char text[64];
        return std::string(text, fixed_text(text, x, 9));
    };
    for (const history_point& p : s.points)
        std::fprintf(out, "%d,%s,%s,%s,%s,%s,%s,%s,%d,%s,%s,%s\n", s.number,
                     !p.is_mark ? "measure" : s.corrected ? "correction" : "mark",
                     point_id_text(p.id).c_str(), utc_text(reference_instant(p)).c_str(),
                     span_between(from, reference_instant(p)).c_str(), figure(p.offset).c_str(),
                     figure(p.error).c_str(), figure(p.residual).c_str(), p.fitted ? 1 : 0,
                     point_flag_words(p, ";", false).c_str(), figure(p.offset + p.step).c_str(),
                     figure(p.step).c_str());
}

// The table of one stretch's measurements and the rate f of it from that many measurements, or
// why there is none where ended says; false, after a line that says so, when it has none.
bool print_table(const stretch& s, const fit_result& f, int measurements, withholding ended,
                 std::FILE* out) {
    if (s.points.size() == 1) {
        std::fprintf(out, s.corrected ? "  No measurement since this correction.\n"
                                      : "  No measurement since this mark.\n");
        return false;
    }
    std::fprintf(out, "  %-19s %*s %*s %*s %s\n", "reference",
                 static_cast<int>(span_end - 22), "after the mark",
                 static_cast<int>(figure_width), "offset s", static_cast<int>(figure_width),
                 "residual s", "id");
    // The rows are written a few hundred at a time.
    std::string text;
    text.reserve(65 * 1024);
    for (const history_point& p : s.points) {
        if (p.is_mark)
            continue;
        put_row(p, s.since_mark, text);
        if (text.size() >= 64 * 1024) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
    print_rate(f, measurements, ended != withholding::none ? no_rate_of(ended) : why_no_rate(s),
               "  ", out);
    if (s.corrected && f.known)
        std::fprintf(out, "  %s\n", left_text(f).c_str());
    return true;
}

}  // namespace

void print_stretch(const stretch& s, const stretch_answer& a, const history_options& o,
                   const timespec& now, std::FILE* out) {
    const history_point& mark = (s.earlier.empty() ? s : s.earlier.front()).points.front();
    if (o.csv) {
        const timespec from = reference_instant(mark);
        for (const stretch& e : s.earlier)
            print_csv(e, from, out);
        print_csv(s, from, out);
        return;
    }
    const double ago = static_cast<double>(now.tv_sec - mark.id.tv_sec) +
                       static_cast<double>(now.tv_nsec - mark.id.tv_nsec) / 1e9;
    std::fprintf(out, "Mark %d: %s, %s %s\n", s.number, date_time_text(mark.when).c_str(),
                 duration_text(ago).c_str(), ago < 0 ? "from now" : "ago");
    // Each stretch before a correction, with the rate it had, and the correction that ended it.
    for (std::size_t i = 0; i < s.earlier.size(); ++i) {
        const stretch& e = s.earlier[i];
        print_table(e, e.fit, e.fitted - 1, withholding::none, out);
        const stretch& next = i + 1 < s.earlier.size() ? s.earlier[i + 1] : s;
        std::fprintf(out, "%s\n", corrected_text(*next.corrected).c_str());
    }
    // Once the stretch has ended, or while a time service steers the clock, there is no rate,
    // correction or estimate: the same answer as --ntp and the dialogue give.
    if (!print_table(s, a.fit, a.measurements, a.ended, out) ||
        (!a.fit.known && a.ended == withholding::none)) {
        std::fprintf(out, "\n");
        return;
    }
    std::fprintf(out, "  %s\n", correction_text(a.fix, a.hz).c_str());
    if (o.apply_hint && a.fix.status == correction_status::ok &&
        plan_apply(a.fit, a.ended, doubted_lately(s, now), read_clock_state()).refusal ==
            apply_refusal::none)
        std::fprintf(out, "  %s\n", apply_hint_text().c_str());
    if (a.estimate.known)
        std::fprintf(out, "  %s\n",
                     now_text(a.estimate.offset, a.estimate.bound, a.estimate.ppm,
                              a.estimate.ppm_bound).c_str());
    if (a.fit.known)
        for (const std::string& line : draw_chart(s, o.braille))
            std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "\n");
}

void print_stretch(const stretch& s, const history_options& o, const timespec& now,
                   std::FILE* out) {
    print_stretch(s, answer_stretch(s, read_clock_state(), false, false, now), o, now, out);
}

namespace {

const char* const csv_header = "mark,kind,id,utc,elapsed_s,offset_s,error_s,residual_s,fitted,"
                               "flags,raw_offset_s,step_s\n";

// The mark field of the last measure line read, and what it read as. Measure lines nearly
// always name the mark the line before named, in the same bytes: those are not read again.
struct named_marks {
    std::string text;
    bool read = false;  // text reads as seven numbers, which are mark
    mark_record mark{};
};

// The seven numbers a measure line names, read as add_line reads them.
bool named_mark(std::string_view line, named_marks& last, mark_record& m) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Written by kronlog, the mark is the line's first field.
    constexpr std::string_view first = "measure mark=";
    std::optional<std::string_view> field;
    if (line.starts_with(first)) {
        const std::string_view value = line.substr(first.size());
        field = value.substr(0, value.find(' '));
    } else {
        field = field_value(line, "mark");
    }
    if (!field)
        return false;
    if (*field != last.text) {
        last.text.assign(*field);
        last.read = parse_mark_numbers(*field, last.mark);
    }
    m = last.mark;
    return last.read;
}

// The first reading of print_all: the exclusions, which can come long after the measurement
// they name, and the last line of each stretch, by its number, reading no more of a measure line
// than the mark it names.
log_scan scan_stretches(history_builder& first, std::vector<long>& last_line) {
    long line_no = 0;
    log_reader scan(log_file_name);
    named_marks last;
    mark_record named{};
    for (std::string_view line; scan.next(line);) {
        ++line_no;
        if (line.starts_with("measure ")) {
            if (!named_mark(line, last, named))
                continue;
            if (const int number = latest_mark(first, named))
                last_line[static_cast<std::size_t>(number)] = line_no;
        } else if (line.starts_with("correction ")) {
            // A correction ends a stretch of its mark and begins the next: the mark's history
            // grows by it.
            mark_record corrected{};
            const auto field = field_value(line, "mark");
            if (field && parse_mark_numbers(*field, corrected))
                if (const int number = latest_mark(first, corrected))
                    last_line[static_cast<std::size_t>(number)] = line_no;
        } else if (line.starts_with("mark ")) {
            const int before = first.marks;
            add_line(first, line);
            if (first.marks != before)
                last_line.push_back(line_no);
            first.open.clear();
        } else {
            add_line(first, line);
        }
    }
    return scan.status();
}

// Every stretch of the log, each printed once no later line can add to it. The log is read
// twice, a line at a time: the first reading finds the exclusions and where each stretch ends,
// so that the second holds only the stretches still open, however long the log.
int print_all(const history_options& o, std::FILE* out, std::FILE* err, const timespec& now) {
    history_builder first;
    std::vector<long> last_line{0};  // of each stretch, by its number
    const log_scan scanned = scan_stretches(first, last_line);
    if (scanned.status != log_status::ok) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(scanned).c_str());
        return 1;
    }
    if (first.marks == 0) {
        std::fprintf(err, "kronlog: %s holds no mark.\n", log_file_name);
        return 1;
    }

    // The stretch of the mark in use ends with the clock's state now, as --ntp's would.
    const mark_read in_use = read_mark();
    const auto latest = in_use.status == mark_status::ok ? first.latest.find(in_use.mark)
                                                         : first.latest.end();
    const int current = latest == first.latest.end() ? 0 : latest->second;
    const clock_state state = read_clock_state();

    history_builder h;
    h.excluded = std::move(first.excluded);
    h.exclusions_known = true;
    if (o.csv)
        std::fputs(csv_header, out);
    long line_no = 0;
    int next = 1;
    // The line after which the stretch to print next can grow no more. A stretch the first
    // reading did not see began in lines added since: it may still grow.
    const auto due_of = [&](int number) {
        return static_cast<std::size_t>(number) < last_line.size()
                   ? last_line[static_cast<std::size_t>(number)]
                   : LONG_MAX;
    };
    long due = due_of(next);
    const auto flush = [&](bool everything) {
        while (!h.open.empty() && h.open.begin()->first == next &&
               (everything || due <= line_no)) {
            stretch& s = h.open.begin()->second;
            finish_stretch(s, h);
            print_stretch(s, answer_stretch(s, state, s.number == current, false, now), o, now,
                          out);
            h.spare = std::move(s.points);
            h.open.erase(h.open.begin());
            due = due_of(++next);
        }
    };
    log_reader again(log_file_name);
    for (std::string_view line; again.next(line);) {
        ++line_no;
        add_line(h, line);
        if (line_no >= due)
            flush(false);
    }
    if (again.status().status != log_status::ok) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(again.status()).c_str());
        return 1;
    }
    flush(true);
    return 0;
}

// The stretch of the mark in the mark file, read in one pass.
int print_current(const history_options& o, std::FILE* out, std::FILE* err,
                  const timespec& now) {
    const mark_read m = read_mark();
    if (const std::string why = mark_problem(m, voice::command_line); !why.empty()) {
        std::fprintf(err, "kronlog: %s.\n", why.c_str());
        return 1;
    }
    history_builder h;
    h.only = m.mark;
    log_reader scan(log_file_name);
    // The figures name the server of the last measurement: the last measure line of the mark.
    std::string last_measure;
    std::string last_mark;  // and of a mark alone, its own line's
    named_marks marks;
    mark_record named{};
    for (std::string_view line; scan.next(line);) {
        add_line(h, line);
        if (o.metrics.empty())
            continue;
        if (line.starts_with("measure ") && named_mark(line, marks, named) && named == m.mark)
            last_measure = line;
        else if (line.starts_with("mark "))
            if (const auto k = parse_mark_line(line); k && k->mark == m.mark)
                last_mark = line;
    }
    if (scan.status().status != log_status::ok) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(scan.status()).c_str());
        return 1;
    }
    if (h.open.empty()) {
        std::fprintf(err, "kronlog: %s has no line of the mark in %s; try --all.\n",
                     log_file_name, mark_file_name);
        return 1;
    }
    stretch& s = h.open.begin()->second;
    finish_stretch(s, h);
    const stretch_answer a = answer_stretch(s, read_clock_state(), true, false, now);
    if (o.csv)
        std::fputs(csv_header, out);
    history_options with_hint = o;
    with_hint.apply_hint = true;
    print_stretch(s, a, with_hint, now, out);
    if (o.metrics.empty())
        return 0;
    const auto last = parse_measure_line(last_measure);
    const history_point& p = s.points.back();
    const bool same = last && !p.is_mark && last->reading.tv_sec == p.id.tv_sec &&
                      last->reading.tv_nsec == p.id.tv_nsec;
    const auto source = field_value(p.is_mark ? last_mark : last_measure, "source");
    return write_metrics(o.metrics,
                         stretch_metrics(s, a,
                                         (same || p.is_mark) && source ? host_of_field(*source)
                                                                        : ""),
                         err);
}

// What the log says of a measurement an exclude or include names.
struct named_point {
    bool measured = false;  // the log holds a measurement of this id
    bool excluded = false;  // the last exclude or include line of it excludes it, or it is doubted
};

using point_key = std::pair<long long, long>;

point_key key_of(const timespec& id) { return {static_cast<long long>(id.tv_sec), id.tv_nsec}; }

// Reads the log once for every id of points.
log_scan read_named_points(std::map<point_key, named_point>& points) {
    return scan_log(log_file_name, [&](std::string_view line) {
        if (line.starts_with("measure ")) {
            if (const auto m = parse_measure_line(line))
                if (const auto it = points.find(key_of(m->reading)); it != points.end()) {
                    it->second.measured = true;
                    // A doubted measurement is left out from the first until an include.
                    it->second.excluded = m->doubted;
                }
        } else if (const auto e = parse_exclusion_line(line)) {
            if (const auto it = points.find(key_of(e->id)); it != points.end())
                it->second.excluded = e->exclude;
        }
    });
}

}  // namespace

void print_rate(const fit_result& f, int measurements, no_rate_reason why, const char* indent,
                std::FILE* out) {
    std::fprintf(out, "%s%s\n", indent,
                 fitted_rate_text(f, measurements, voice::command_line, why).c_str());
    if (f.known)
        std::fprintf(out, "%s%s\n", indent, daily_rate_text(f.ppm).c_str());
}

int print_history(const history_options& o, std::FILE* out, std::FILE* err) {
    const timespec now = clock_now();
    return o.all ? print_all(o, out, err, now) : print_current(o, out, err, now);
}

int change_exclusions(const std::vector<std::string>& ids, bool exclude, std::FILE* out,
                      std::FILE* err) {
    // Every id is read before any is acted on: a mistyped one among them changes nothing.
    std::vector<timespec> at;
    std::map<point_key, named_point> points;
    for (const std::string& id : ids) {
        const auto t = parse_point_id(id);
        if (!t) {
            std::fprintf(err,
                         "kronlog: '%s' is no measurement's id; --history shows them, such as "
                         "647013909.375000000.\n",
                         shown(id).c_str());
            return 2;
        }
        at.push_back(*t);
        points[key_of(*t)];
    }
    if (const log_scan scanned = read_named_points(points); scanned.status != log_status::ok) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(scanned).c_str());
        return 1;
    }
    int status = 0;
    for (const timespec& t : at) {
        const std::string id = point_id_text(t);
        named_point& p = points[key_of(t)];
        if (!p.measured) {
            std::fprintf(err, "kronlog: %s holds no measurement %s.\n", log_file_name, id.c_str());
            status = 1;
            continue;
        }
        if (p.excluded == exclude) {
            std::fprintf(err,
                         exclude ? "kronlog: measurement %s is already left out of every fit.\n"
                                 : "kronlog: measurement %s is not left out: it is in the fit.\n",
                         id.c_str());
            status = 1;
            continue;
        }
        if (const int e = append_log_line(log_file_name, format_exclusion_line(t, exclude))) {
            // The ids after this one are not tried: the log takes no line now.
            std::fprintf(err, "kronlog: cannot write %s: %s.\n", log_file_name, std::strerror(e));
            return 1;
        }
        p.excluded = exclude;
        std::fprintf(out, exclude ? "Measurement %s is left out of every fit from now on.\n"
                                  : "Measurement %s is back in the fit.\n",
                     id.c_str());
    }
    return status;
}

int restore_mark(const std::string& number, std::FILE* out, std::FILE* err) {
    const std::optional<int> numbered = whole_number_in(number, 1, INT_MAX);
    if (!numbered) {
        std::fprintf(err,
                     "kronlog: '%s' is no mark's number; --history --all numbers them from 1.\n",
                     shown(number).c_str());
        return 2;
    }
    const int n = *numbered;
    int seen = 0;
    std::optional<logged_mark> found;
    const log_scan scanned = scan_log(log_file_name, [&](std::string_view line) {
        if (found || !line.starts_with("mark "))
            return;
        if (const auto m = parse_mark_line(line); m && ++seen == n)
            found = m;
    });
    if (scanned.status != log_status::ok) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(scanned).c_str());
        return 1;
    }
    if (!found) {
        std::fprintf(err, "kronlog: %s holds no mark %d; it holds %d.\n", log_file_name, n, seen);
        return 1;
    }
    const mark_record& k = found->mark;
    if (!valid(k)) {
        std::fprintf(err, "kronlog: mark %d of %s is no mark a mark file can hold.\n", n,
                     log_file_name);
        return 1;
    }
    const std::string when = date_time_text(k);
    // Written again, the mark in use would take the place of the one kronlog.dat~ keeps.
    if (const mark_read now = read_mark(); now.status == mark_status::ok && now.mark == k) {
        std::fprintf(out, "Mark %d, %s, is the mark in use already: nothing was changed.\n", n,
                     when.c_str());
        return 0;
    }
    const replace_outcome r = replace_mark(format_mark(k));
    if (r.error) {
        // The mark in kronlog.dat is never replaced unless it is kept.
        const std::string why = mark_not_kept(r.previous, true);
        const std::string clause = why.empty() ? why : "; " + why;
        std::fprintf(err, "kronlog: mark %d not restored%s: %s.\n", n, clause.c_str(),
                     std::strerror(r.error));
        return 1;
    }
    std::fprintf(out, "Restored mark %d, %s, to %s%s.\n", n, when.c_str(), mark_file_name,
                 replaced_mark_clause(r.previous).c_str());
    if (const int e = append_log_line(log_file_name, format_restore_line(k, clock_now(), n))) {
        std::fprintf(err, "kronlog: cannot write %s: %s.\n", log_file_name, std::strerror(e));
        return 1;
    }
    return 0;
}

}  // namespace kronlog
