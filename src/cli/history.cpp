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
#include <string_view>
#include <vector>

#include "cli/chart.hpp"
#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "platform/clock.hpp"
#include "ui/arguments.hpp"
#include "ui/results.hpp"

namespace kronlog {

namespace {

std::string moment_text(const moment& m, bool hundredths) {
    char text[64];
    if (hundredths)
        std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d.%02d", m.tmo, m.td, m.ty, m.th,
                      m.tm, m.ts, m.ths);
    else
        std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", m.tmo, m.td, m.ty, m.th,
                      m.tm, m.ts);
    return text;
}

// Seconds as days, hours, minutes and seconds: "40 d 00:00:00".
std::string span_text(double seconds) {
    const double a = std::fabs(seconds);
    const auto whole = static_cast<long long>(a);
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld d %02lld:%02lld:%02lld", seconds < 0 ? "-" : "",
                  whole / 86400, whole / 3600 % 24, whole / 60 % 60, whole % 60);
    return text;
}

// x as it is printed with three decimals, a value that rounds to zero as zero and not "-0.000".
double shown_seconds(double x) { return std::fabs(x) < 0.0005 ? 0.0 : x; }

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

    std::string_view done() const { return {text, static_cast<std::size_t>(at - text)}; }
    void put(char c) { *at++ = c; }
    void put(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    // Spaces up to column.
    void pad_to(std::size_t column) {
        while (static_cast<std::size_t>(at - text) < column)
            *at++ = ' ';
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

// x with three decimals, right-aligned in width.
void put_fixed(row_text& row, double x, std::size_t width) {
    char text[64];
    std::size_t n = 0;
    // Unless x lies within a hair of halfway between two thousandths, its thousandths are
    // x * 1000 to the nearest whole number (the product is off by 1e-4 at most below 1e12),
    // which is worked far faster than the exact decimal expansion of x; the rest are expanded.
    const double scaled = x * 1000;
    const double whole = std::nearbyint(scaled);
    if (std::fabs(scaled) < 1e12 && std::fabs(scaled - whole) < 0.49) {
        const auto t = static_cast<long long>(whole);
        const unsigned long long a =
            t < 0 ? 0 - static_cast<unsigned long long>(t) : static_cast<unsigned long long>(t);
        char* p = text;
        if (std::signbit(x))
            *p++ = '-';
        p = std::to_chars(p, text + sizeof text, a / 1000).ptr;
        *p++ = '.';
        const auto frac = static_cast<unsigned>(a % 1000);
        *p++ = static_cast<char>('0' + frac / 100);
        *p++ = static_cast<char>('0' + frac / 10 % 10);
        *p++ = static_cast<char>('0' + frac % 10);
        n = static_cast<std::size_t>(p - text);
    } else {
        const auto [end, ec] =
            std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 3);
        n = ec == std::errc{} ? static_cast<std::size_t>(end - text) : 0;
    }
    for (std::size_t pad = n; pad < width; ++pad)
        row.put(' ');
    row.put(std::string_view(text, n));
}

// "4-10-1990 12:00:00", as moment_text without hundredths.
void put_moment(row_text& row, const moment& m) {
    put_int(row, m.tmo);
    row.put('-');
    put_int(row, m.td);
    row.put('-');
    put_int(row, m.ty);
    row.put(' ');
    put_int(row, m.th, 2);
    row.put(':');
    put_int(row, m.tm, 2);
    row.put(':');
    put_int(row, m.ts, 2);
}

// As span_text.
void put_span(row_text& row, double seconds) {
    const auto whole = static_cast<long long>(std::fabs(seconds));
    if (seconds < 0)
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

// How a log that would not open is told, in one line.
std::string log_problem(const log_scan& r) {
    if (r.status == log_status::missing)
        return std::string("there is no ") + log_file_name + " here: mark the time first";
    if (r.error == ELOOP)
        return std::string(log_file_name) + " is a symbolic link: not read";
    if (r.error == EINVAL)
        return std::string(log_file_name) + " is not a regular file: not read";
    return std::string("cannot read ") + log_file_name + ": " + std::strerror(r.error);
}

void print_stretch(const stretch& s, const history_options& o, const timespec& now,
                   std::FILE* out) {
    const history_point& mark = s.points.front();
    if (o.csv) {
        for (const history_point& p : s.points)
            std::fprintf(out, "%d,%s,%s,%s,%.9f,%.9f,%.9f,%.9f,%d,%s\n", s.number,
                         p.is_mark ? "mark" : "measure", point_id_text(p.id).c_str(),
                         utc_text(p.id).c_str(), p.elapsed, p.offset + 0.0, p.error,
                         p.residual + 0.0, p.fitted ? 1 : 0, flag_words(p.flags, ";").c_str());
        return;
    }
    const double ago = static_cast<double>(now.tv_sec - mark.id.tv_sec) +
                       static_cast<double>(now.tv_nsec - mark.id.tv_nsec) / 1e9;
    std::fprintf(out, "Mark %d: %s, %s ago\n", s.number, moment_text(mark.when, true).c_str(),
                 span_text(ago).c_str());
    if (s.points.size() == 1) {
        std::fprintf(out, "  No measurement since this mark.\n\n");
        return;
    }
    std::fprintf(out, "  %-20s %-15s %11s %11s  %-20s %s\n", "reference", "after the mark",
                 "offset s", "residual s", "id", "flags");
    // The rows are written a few hundred at a time.
    std::string text;
    text.reserve(65 * 1024);
    for (const history_point& p : s.points) {
        if (p.is_mark)
            continue;
        row_text row;
        row.put("  ");
        put_moment(row, p.when);
        row.pad_to(23);
        put_span(row, p.elapsed);
        row.pad_to(39);
        put_fixed(row, shown_seconds(p.offset), 11);
        row.put(' ');
        put_fixed(row, shown_seconds(p.residual), 11);
        row.put("  ");
        put_id(row, p.id);
        if (p.flags)
            row.pad_to(84);
        text += row.done();
        if (p.flags) {
            std::string flags = flag_words(p.flags, ", ");
            if (p.flags & flag_step_corrected) {
                char step[48];
                std::snprintf(step, sizeof step, " %+.3f s", p.step);
                flags.insert(flags.find("step corrected") + 14, step);
            }
            text += ' ';
            text += flags;
        }
        text += '\n';
        if (text.size() >= 64 * 1024) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
    const fit_result& f = s.fit;
    print_rate(f, s.fitted - 1, "  ", out);
    if (!f.known) {
        std::fprintf(out, "\n");
        return;
    }
    // The rate was measured under the kernel's correction at the mark (a change of it ends the
    // stretch), so the correction is worked from that one, not from whatever is in force now.
    const clock_state& at_mark = s.mark.state;
    // Row 23 withholds it while the rate is within its error, and so does this.
    const correction fix =
        advise_correction(f.ppm, f.bound, withholding::none, false, at_mark.tick, at_mark.freq,
                          at_mark.hz);
    std::fprintf(out, "  %s\n", correction_text(fix, at_mark.hz).c_str());
    print_estimate(f, s, compare_states(s.at_mark, read_clock_state()), now, "  ", out);
    for (const std::string& line : draw_chart(s, o.braille))
        std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "\n");
}

const char* const csv_header =
    "mark,kind,id,utc,elapsed_s,offset_s,error_s,residual_s,fitted,flags\n";

// The seven numbers a measure line names, read as add_line reads them.
bool named_mark(std::string_view line, mark_record& m) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Written by kronlog, the mark is the line's first field.
    constexpr std::string_view first = "measure mark=";
    if (line.starts_with(first)) {
        const std::string_view value = line.substr(first.size());
        return parse_mark_numbers(value.substr(0, value.find(' ')), m);
    }
    const auto field = field_value(line, "mark");
    return field && parse_mark_numbers(*field, m);
}

// The first pass of print_all: the exclusions, which can come long after the measurement they
// name, and the last line of each stretch, by its number, reading no more of a measure line
// than the mark it names. The file is copied faster than one thread could, on more threads.
log_scan scan_stretches(history_builder& first, std::vector<long>& last_line) {
    long line_no = 0;
    log_pieces scan(
        log_file_name,
        [](log_piece& p) {
            p.read.assign(p.lines.size(), 0);
            p.marks.resize(std::max(p.marks.size(), p.lines.size()));
            for (std::size_t i = 0; i < p.lines.size(); ++i)
                if (p.lines[i].starts_with("measure "))
                    p.read[i] = named_mark(p.lines[i], p.marks[i]) ? 1 : 0;
        },
        6);
    while (const log_piece* p = scan.next()) {
        for (std::size_t i = 0; i < p->lines.size(); ++i) {
            const std::string_view line = p->lines[i];
            ++line_no;
            if (line.starts_with("measure ")) {
                if (!p->read[i])
                    continue;
                if (const int number = latest_mark(first, p->marks[i]))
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
    }
    return scan.status();
}

// Every stretch of the log, each printed once no later line can add to it: a first pass finds
// the exclusions and where each stretch ends, and the second holds only the stretches still
// open. Both take the lines apart on several threads.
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

    history_builder h;
    h.excluded = std::move(first.excluded);
    h.exclusions_known = true;
    if (o.csv)
        std::fputs(csv_header, out);
    long line_no = 0;
    int next = 1;
    // The line after which the stretch to print next can grow no more. A stretch the first pass
    // did not see began in lines added since: it may still grow.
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
            print_stretch(s, o, now, out);
            h.spare = std::move(s.points);
            h.open.erase(h.open.begin());
            due = due_of(++next);
        }
    };
    log_pieces again(log_file_name, [](log_piece& p) {
        p.read.assign(p.lines.size(), 0);
        p.measures.resize(std::max(p.measures.size(), p.lines.size()));
        for (std::size_t i = 0; i < p.lines.size(); ++i)
            if (p.lines[i].starts_with("measure "))
                p.read[i] = parse_measure_line(p.lines[i], p.measures[i]) ? 1 : 0;
    });
    while (const log_piece* p = again.next()) {
        for (std::size_t i = 0; i < p->lines.size(); ++i) {
            const std::string_view line = p->lines[i];
            ++line_no;
            if (!line.starts_with("measure "))
                add_line(h, line);
            else if (p->read[i])
                add_measure_line(h, p->measures[i]);
            if (line_no >= due)
                flush(false);
        }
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
    switch (m.status) {
    case mark_status::ok:
        break;
    case mark_status::missing:
        std::fprintf(err, "kronlog: there is no mark yet (%s): mark the time first.\n",
                     mark_file_name);
        return 1;
    case mark_status::unreadable:
        std::fprintf(err, "kronlog: cannot read %s: %s.\n", mark_file_name,
                     std::strerror(m.error));
        return 1;
    case mark_status::damaged:
        std::fprintf(err, "kronlog: %s holds no usable mark.\n", mark_file_name);
        return 1;
    }
    history_builder h;
    h.only = m.mark;
    log_reader scan(log_file_name);
    for (std::string_view line; scan.next(line);)
        add_line(h, line);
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
    if (o.csv)
        std::fputs(csv_header, out);
    print_stretch(s, o, now, out);
    return 0;
}

// Whether the log holds a measurement named id.
bool measured(const timespec& id, log_scan& scanned) {
    bool found = false;
    scanned = scan_log(log_file_name, [&](std::string_view line) {
        if (found || !line.starts_with("measure "))
            return;
        if (const auto m = parse_measure_line(line))
            found = m->reading.tv_sec == id.tv_sec && m->reading.tv_nsec == id.tv_nsec;
    });
    return found;
}

}  // namespace

void print_rate(const fit_result& f, int measurements, const char* indent, std::FILE* out) {
    if (!f.known) {
        std::fprintf(out, "%sNo rate: no measurement after the mark goes into the fit.\n", indent);
        return;
    }
    const double ppm = f.ppm + 0.0;
    std::fprintf(out, "%sRate: %f ppm%s +- %f%s, %s\n", indent, ppm,
                 ppm > 0 ? " (fast)" : ppm < 0 ? " (slow)" : "", f.bound,
                 f.widened ? " (scattered)" : "", measurements_text(measurements).c_str());
    std::fprintf(out, "%s%f seconds per day, %f seconds per 30 days\n", indent,
                 ppm * 86400 / 1e6 + 0.0, ppm * 2592000 / 1e6 + 0.0);
}

void print_estimate(const fit_result& f, const stretch& s, const clock_checks& since,
                    const timespec& now, const char* indent, std::FILE* out) {
    if (!f.known || stretch_ended_by(since) != withholding::none)
        return;
    // In doubles: a damaged mark line's instant may be any number of seconds.
    const double since_mark =
        static_cast<double>(now.tv_sec) - static_cast<double>(s.mark.at.tv_sec) +
        static_cast<double>(now.tv_nsec - s.mark.at.tv_nsec) / 1e9 + s.points.front().offset;
    const double step =
        since.available && since.stepped ? static_cast<double>(since.step) / 1e9 : 0.0;
    const now_estimate e = estimate_now(f, since_mark, step);
    std::fprintf(out, "%s%s\n", indent, now_text(e.offset, e.bound, e.ppm).c_str());
}

int print_history(const history_options& o, std::FILE* out, std::FILE* err) {
    const timespec now = clock_now();
    return o.all ? print_all(o, out, err, now) : print_current(o, out, err, now);
}

int change_exclusion(const std::string& id, bool exclude, std::FILE* out, std::FILE* err) {
    const auto at = parse_point_id(id);
    if (!at) {
        std::fprintf(err,
                     "kronlog: '%s' is no measurement's id; --history shows them, such as "
                     "647013909.375000000.\n",
                     shown(id).c_str());
        return 2;
    }
    log_scan scanned{};
    const bool found = measured(*at, scanned);
    if (scanned.status != log_status::ok) {
        std::fprintf(err, "kronlog: %s.\n", log_problem(scanned).c_str());
        return 1;
    }
    if (!found) {
        std::fprintf(err, "kronlog: %s holds no measurement %s.\n", log_file_name, id.c_str());
        return 1;
    }
    if (const int e = append_log_line(log_file_name, format_exclusion_line(*at, exclude))) {
        std::fprintf(err, "kronlog: cannot write %s: %s.\n", log_file_name, std::strerror(e));
        return 1;
    }
    std::fprintf(out, exclude ? "Measurement %s is left out of every fit from now on.\n"
                              : "Measurement %s is back in the fit.\n",
                 id.c_str());
    return 0;
}

int restore_mark(const std::string& number, std::FILE* out, std::FILE* err) {
    int n = 0;
    const char* end = number.data() + number.size();
    const auto [p, ec] = std::from_chars(number.data(), end, n);
    if (number.empty() || ec != std::errc{} || p != end || n < 1) {
        std::fprintf(err,
                     "kronlog: '%s' is no mark's number; --history --all numbers them from 1.\n",
                     shown(number).c_str());
        return 2;
    }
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
    const auto in = [](std::int32_t x, std::int32_t lo, std::int32_t hi) {
        return x >= lo && x <= hi;
    };
    if (!in(k.th0, 0, 23) || !in(k.tm0, 0, 59) || !in(k.ts0, 0, 59) || !in(k.ths0, 0, 99) ||
        !in(k.tmo0, 1, 12) || !in(k.td0, 1, 31) || !in(k.ty0, first_year, last_year)) {
        std::fprintf(err, "kronlog: mark %d of %s is no mark a mark file can hold.\n", n,
                     log_file_name);
        return 1;
    }
    const auto u8 = [](std::int32_t x) { return static_cast<std::uint8_t>(x); };
    const time t{u8(k.tm0), u8(k.th0), u8(k.ths0), u8(k.ts0)};
    const date d{static_cast<std::int16_t>(k.ty0), u8(k.td0), u8(k.tmo0)};
    const replace_outcome r = replace_mark(format_mark(t, d));
    const std::string when =
        moment_text({k.th0, k.tm0, k.ts0, k.ths0, k.tmo0, k.td0, k.ty0}, true);
    if (r.error) {
        // The mark in kronlog.dat is never replaced unless it is kept.
        const char* why = r.previous == previous_mark::unreadable
                              ? "; the mark there cannot be read to keep it"
                          : r.previous == previous_mark::not_kept
                              ? "; the mark there cannot be kept as kronlog.dat~"
                              : "";
        std::fprintf(err, "kronlog: mark %d not restored%s: %s.\n", n, why,
                     std::strerror(r.error));
        return 1;
    }
    // "; the old mark is kept as kronlog.dat~." less its full stop, which ends the line below.
    std::string kept = replaced_mark_text(r.previous);
    kept.pop_back();
    std::fprintf(out, "Restored mark %d, %s, to %s%s.\n", n, when.c_str(), mark_file_name,
                 kept.c_str());
    if (const int e = append_log_line(log_file_name, format_restore_line(k, clock_now(), n)))
        std::fprintf(err, "kronlog: cannot write %s: %s.\n", log_file_name, std::strerror(e));
    return 0;
}

}  // namespace kronlog
