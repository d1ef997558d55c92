#include "ui/setclock.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/reference.hpp"
#include "platform/console.hpp"
#include "ui/entry.hpp"

namespace kronlog {

namespace {

// Scans three numbers from a copy of the stored line; the kind it is when they are not there.
line_kind scan_three(const char* stored, int count, std::uint64_t (&n)[3]) {
    if (count == 0)
        return line_kind::empty;
    char line[entry_size];
    const int kept = count < entry_size - 1 ? count : entry_size - 1;
    std::memcpy(line, stored, static_cast<std::size_t>(kept));
    line[kept] = '\0';
    clean_entry(line, kept);
    return scan_numbers(line, n) == 3 ? line_kind::valid : line_kind::invalid;
}

entry_result outcome(const set_result& r) {
    switch (r.status) {
    case set_status::done:
        break;
    case set_status::out_of_range:
        return {entry_status::invalid, 0};
    case set_status::no_such_time:
        return {entry_status::no_such_time, 0};
    case set_status::refused:
        return {entry_status::refused, r.error};
    }
    return {entry_status::set, 0};
}

// What a line that sets nothing makes of the entry: an empty one skips it, any other is refused.
entry_result unset(line_kind kind) {
    return {kind == line_kind::empty ? entry_status::skipped : entry_status::invalid, 0};
}

// Prompt, then the typed line's characters and their count.
int read_line(const char* prompt, char (&line)[entry_size]) {
    cprintf("%s", prompt);
    return read_entry(line);
}

}  // namespace

line_kind parse_time_line(const char* line, int count, time& t) {
    std::uint64_t n[3];
    const line_kind kind = scan_three(line, count, n);
    if (kind != line_kind::valid)
        return kind;
    if (!is_time_of_day(n[0], n[1], n[2]))
        return line_kind::invalid;
    t.ti_hour = static_cast<std::uint8_t>(n[0]);
    t.ti_min = static_cast<std::uint8_t>(n[1]);
    t.ti_sec = static_cast<std::uint8_t>(n[2]);
    t.ti_hund = 0;
    return line_kind::valid;
}

line_kind parse_date_line(const char* line, int count, date& d) {
    std::uint64_t n[3];
    const line_kind kind = scan_three(line, count, n);
    if (kind != line_kind::valid)
        return kind;
    if (!is_date(n[0], n[1], n[2], first_settable_year, last_settable_year))
        return line_kind::invalid;
    d.da_mon = static_cast<std::uint8_t>(n[0]);
    d.da_day = static_cast<std::uint8_t>(n[1]);
    d.da_year = static_cast<std::int16_t>(n[2]);
    return line_kind::valid;
}

entry_result set_time() {
    char line[entry_size];
    const int count = read_line("New time: ", line);
    if (count == entry_cancelled)
        return {entry_status::cancelled, 0};
    time t{};
    const line_kind kind = parse_time_line(line, count, t);
    return kind == line_kind::valid ? outcome(settime(t)) : unset(kind);
}

entry_result set_date() {
    char line[entry_size];
    const int count = read_line("New date: ", line);
    if (count == entry_cancelled)
        return {entry_status::cancelled, 0};
    date d{};
    const line_kind kind = parse_date_line(line, count, d);
    return kind == line_kind::valid ? outcome(setdate(d)) : unset(kind);
}

std::string setting_notice(bool date, const entry_result& r, bool marking, bool root) {
    std::string text;
    switch (r.status) {
    case entry_status::skipped:
    case entry_status::cancelled:
    case entry_status::set:
        return text;
    case entry_status::invalid:
        text = date ? "New date not understood: month/day/year, year " +
                          std::to_string(first_settable_year) + "-" +
                          std::to_string(last_settable_year) + "."
                    : "New time not understood: hour 0-23, minute and second 0-59.";
        break;
    case entry_status::no_such_time:
        text = date ? "New date not set: that day's clock change skips this time."
                    : "New time not set: today's clock change skips this time.";
        break;
    case entry_status::refused:
        // EPERM is the want of the right, whoever runs kronlog: root in a container is often
        // denied it too, and told to be root it would not know what to do.
        if (r.error != EPERM)
            text = std::string("Clock not set: ") + std::strerror(r.error) + ".";
        else if (root)
            text = "Clock not set: kronlog lacks the capability CAP_SYS_TIME.";
        else
            text = "Clock not set: needs root or the capability CAP_SYS_TIME.";
        break;
    }
    // A mark of a clock that was not set as asked would later pass for the moment it was right.
    if (marking)
        text += " Not marked.";
    return text;
}

}  // namespace kronlog
