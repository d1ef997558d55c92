#include "core/logfile.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/figures.hpp"
#include "core/numbers.hpp"

namespace kronlog {

namespace {

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        out.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n)
                                                                   : sizeof text - 1);
}

void append_seven(std::string& out, const char* key, const mark_record& m) {
    append(out, " %s=%d,%d,%d,%d,%d,%d,%d", key, m.th0, m.tm0, m.ts0, m.ths0, m.tmo0, m.td0,
           m.ty0);
}

void append_moment(std::string& out, const char* key, const moment& m) {
    append_seven(out, key, mark_of(m));
}

void append_instant(std::string& out, const char* key, const timespec& at) {
    append(out, " %s=%lld.%09ld", key, static_cast<long long>(at.tv_sec), at.tv_nsec);
}

// A figure, or "-" where there is none.
void append_figure(std::string& out, const char* key, bool known, double x) {
    if (known)
        append(out, " %s=%.6f", key, signless(x, 6));
    else
        append(out, " %s=-", key);
}

// A rate's bound, rounded up as every bound is written, or "-" where there is none: rounded to
// the nearest, years of measurements would log a bound of 0.
void append_rate_bound(std::string& out, const char* key, bool known, double bound) {
    if (known)
        out += std::string(" ") + key + "=" + bound_text(bound, 6);
    else
        append(out, " %s=-", key);
}

void append_state(std::string& out, const clock_state& s) {
    append(out, " boot=%s", s.boot.empty() ? "-" : s.boot.c_str());
    append(out, " rt-boot=%lld boot-mono=%lld", static_cast<long long>(s.rt_boot),
           static_cast<long long>(s.boot_mono));
    append(out, " tick=%ld freq=%ld hz=%ld status=0x%x", s.tick, s.freq, s.hz,
           static_cast<unsigned>(s.status));
}

// The whole number that is all of text, into value; value is left alone where text is none.
template <class T>
bool whole(std::string_view text, T& value) {
    const std::optional<T> v = whole_number<T>(text);
    if (v)
        value = *v;
    return v.has_value();
}

bool seven(std::string_view text, mark_record& m) {
    std::int32_t* fields[7] = {&m.th0, &m.tm0, &m.ts0, &m.ths0, &m.tmo0, &m.td0, &m.ty0};
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int i = 0; i < 7; ++i) {
        // Nearly every number is a few digits, read here as they pass; nine digits fit whatever
        // they are. Anything else, a sign, a longer number or a stray byte, is for whole().
        const char* const start = p;
        std::int32_t value = 0;
        while (p < end && p - start < 9 && *p >= '0' && *p <= '9')
            value = value * 10 + (*p++ - '0');
        if (p != start && (i < 6 ? p < end && *p == ',' : p == end)) {
            *fields[i] = value;
        } else {
            if (start == end)
                return false;
            const std::size_t left = static_cast<std::size_t>(end - start);
            const void* comma = i < 6 ? std::memchr(start, ',', left) : end;
            if (!comma)
                return false;
            p = static_cast<const char*>(comma);
            if (!whole(std::string_view(start, static_cast<std::size_t>(p - start)), *fields[i]))
                return false;
        }
        if (i < 6)
            ++p;
    }
    return true;
}

bool instant(std::string_view text, timespec& at) {
    // The point comes nine digits before the end; any point before it is refused with the
    // seconds it stands among.
    const std::size_t point = text.size() >= 10 ? text.size() - 10 : std::string_view::npos;
    long long sec = 0;
    long nsec = 0;
    if (point == std::string_view::npos || text[point] != '.' ||
        !whole(text.substr(0, point), sec) || text[point + 1] == '-' ||
        !whole(text.substr(point + 1), nsec))
        return false;
    at = {static_cast<std::time_t>(sec), nsec};
    return true;
}

bool status_bits(std::string_view text, int& status) {
    if (!text.starts_with("0x"))
        return false;
    // A few hex digits, as adjtimex's bits always are, are read as they pass.
    if (text.size() > 2 && text.size() <= 10) {
        unsigned bits = 0;
        std::size_t i = 2;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                                   : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                   : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                          : 16;
            if (digit == 16)
                break;
            bits = bits << 4 | digit;
        }
        if (i == text.size()) {
            if (bits > INT_MAX)
                return false;
            status = static_cast<int>(bits);
            return true;
        }
    }
    const std::optional<unsigned> v = whole_number<unsigned>(text.substr(2), 16);
    if (!v || *v > INT_MAX)
        return false;
    status = static_cast<int>(*v);
    return true;
}

// A boot id that repeats the one boot holds already was found valid then.
bool boot_id(std::string_view text, std::string& boot) {
    if (text == "-") {
        boot.clear();
        return true;
    }
    if (!boot.empty() && text == boot)
        return true;
    if (!valid_boot_id(text))
        return false;
    boot = text;
    return true;
}

// The next field of line from pos on, passing over the spaces before it; empty at the end.
std::string_view next_field(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const std::size_t start = pos;
    const void* space = std::memchr(line.data() + pos, ' ', line.size() - pos);
    pos = space ? static_cast<std::size_t>(static_cast<const char*>(space) - line.data())
                : line.size();
    return line.substr(start, pos - start);
}

// One field a line may hold: its key, and how its value is read into the line's record; a line
// without a required field is no line of its kind. A field no rule names is passed over, so
// that a later kronlog may add some.
template <class R>
struct field_rule {
    std::string_view key;
    bool (*parse)(std::string_view value, R& r);
    bool required;
};

template <class R, std::size_t A, std::size_t B>
constexpr std::array<field_rule<R>, A + B> joined(const std::array<field_rule<R>, A>& a,
                                                  const std::array<field_rule<R>, B>& b) {
    std::array<field_rule<R>, A + B> all{};
    std::copy(a.begin(), a.end(), all.begin());
    std::copy(b.begin(), b.end(), all.begin() + A);
    return all;
}

template <class R, std::size_t N>
constexpr std::size_t rule_of(const std::array<field_rule<R>, N>& rules, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (rules[i].key == key)
            return i;
    return N;
}

// For each first byte of a key, which rules' keys begin with it: most fields a line holds are
// told apart, or passed over as unknown, by their first byte alone.
template <class R, std::size_t N>
constexpr std::array<std::uint32_t, 256> first_bytes(const std::array<field_rule<R>, N>& rules) {
    static_assert(N <= 32);
    std::array<std::uint32_t, 256> by_byte{};
    for (std::size_t i = 0; i < N; ++i)
        by_byte[static_cast<unsigned char>(rules[i].key[0])] |= std::uint32_t{1} << i;
    return by_byte;
}

// The machine's clock state, which every mark and measure line ends with, in a record r.state.
template <class R>
constexpr std::array<field_rule<R>, 7> state_rules{{
    {"boot", [](std::string_view v, R& r) { return boot_id(v, r.state.boot); }, true},
    {"rt-boot", [](std::string_view v, R& r) { return whole(v, r.state.rt_boot); }, true},
    {"boot-mono", [](std::string_view v, R& r) { return whole(v, r.state.boot_mono); }, true},
    {"tick", [](std::string_view v, R& r) { return whole(v, r.state.tick); }, true},
    {"freq", [](std::string_view v, R& r) { return whole(v, r.state.freq); }, true},
    {"hz", [](std::string_view v, R& r) { return whole(v, r.state.hz); }, true},
    {"status", [](std::string_view v, R& r) { return status_bits(v, r.state.status); }, true},
}};

// The bits of the rules of keys.
template <class R, std::size_t N>
constexpr std::uint32_t rule_bits(const std::array<field_rule<R>, N>& rules,
                                  std::initializer_list<std::string_view> keys) {
    std::uint32_t bits = 0;
    for (const std::string_view key : keys)
        bits |= std::uint32_t{1} << rule_of(rules, key);
    return bits;
}

// What a record read line after line remembers of the fields that repeat, the rules of repeats:
// by rule, the bytes whose reading the record holds from a line before, and which entries of
// text hold such bytes.
struct field_memo {
    std::array<std::string, 16>& text;
    std::uint32_t& held;
    std::uint32_t repeats;
};

// Reads text, the value of the field of rule i, into r. With a memo that repeats the rule, bytes
// that are the ones r holds the reading of already are not read again.
template <class R, std::size_t N>
bool read_field(const std::array<field_rule<R>, N>& rules, std::size_t i, std::string_view text,
                R& r, field_memo* memo) {
    const std::uint32_t bit = std::uint32_t{1} << i;
    if (!memo || !(memo->repeats & bit))
        return rules[i].parse(text, r);
    if ((memo->held & bit) && memo->text[i] == text)
        return true;
    // A field that fails to read may have been half written.
    memo->held &= ~bit;
    if (!rules[i].parse(text, r))
        return false;
    memo->text[i].assign(text);
    memo->held |= bit;
    return true;
}

// Reads the fields of line, after its event word, into r by rules; seen tells which rules'
// fields the line held. False if the line is not one of event, a field has no value or one that
// does not read, a field is given twice (a sign of two lines run together) or a required one is
// missing. The fields are cut where they stand, without a copy. With a memo, a field it names
// whose bytes are the ones r holds the reading of is not read again.
template <class R, std::size_t N>
bool parse_fields(std::string_view line, std::string_view event,
                  const std::array<field_rule<R>, N>& rules,
                  const std::array<std::uint32_t, 256>& by_byte, R& r, std::bitset<N>& seen,
                  field_memo* memo = nullptr) {
    static_assert(N <= 16);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::size_t pos = 0;
    if (next_field(line, pos) != event)
        return false;
    seen.reset();
    const char* p = line.data() + pos;
    const char* const end = line.data() + line.size();
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // A key a rule names is told by its bytes and the '=' after them; only a key no rule
        // names is looked through for its end.
        const char* const start = p;
        const auto left = static_cast<std::size_t>(end - start);
        std::size_t i = N;
        for (std::uint32_t m = by_byte[static_cast<unsigned char>(*start)]; m != 0 && i == N;
             m &= m - 1) {
            const auto at = static_cast<std::size_t>(__builtin_ctz(m));
            const std::string_view key = rules[at].key;
            if (key.size() < left && start[key.size()] == '=' &&
                std::memcmp(start, key.data(), key.size()) == 0)
                i = at;
        }
        if (i != N) {
            p = start + rules[i].key.size();
        } else {
            while (p < end && *p != ' ' && *p != '=')
                ++p;
            if (p == end || *p != '=')
                return false;
        }
        const char* const value = ++p;
        const void* space = std::memchr(p, ' ', static_cast<std::size_t>(end - p));
        p = space ? static_cast<const char*>(space) : end;
        if (i == N)
            continue;
        if (seen[i])
            return false;
        seen[i] = true;
        const std::string_view text(value, static_cast<std::size_t>(p - value));
        if (!read_field(rules, i, text, r, memo))
            return false;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (rules[i].required && !seen[i])
            return false;
    return true;
}

constexpr auto mark_rules = joined(
    std::array<field_rule<logged_mark>, 2>{{
        {"mark", [](std::string_view v, logged_mark& r) { return seven(v, r.mark); }, true},
        {"utc", [](std::string_view v, logged_mark& r) { return instant(v, r.at); }, true},
    }},
    state_rules<logged_mark>);
constexpr auto mark_keys = first_bytes(mark_rules);

void append_checks(std::string& line, const clock_checks& c) {
    std::string found;
    const auto add = [&](bool on, const char* what) {
        if (on)
            found += (found.empty() ? "" : ",") + std::string(what);
    };
    add(c.restarted, "restart");
    add(c.stepped, "step");
    add(c.slept, "sleep");
    add(c.correction_changed, "correction");
    line += " checks=" + (!c.available ? std::string("unavailable")
                          : found.empty() ? std::string("none")
                                          : found);
    if (c.available && !c.restarted)
        append(line, " step=%lld slept=%lld", static_cast<long long>(c.step),
               static_cast<long long>(c.sleep));
    else
        line += " step=- slept=-";
    line += c.synchronised ? " sync=yes" : " sync=no";
}

// A server's name as one field: a byte that could end the field or the line is written as \xNN.
void append_host(std::string& out, const char* key, std::string_view host) {
    out += ' ';
    out += key;
    out += '=';
    for (const char c : host) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f || c == '\\')
            append(out, "\\x%02x", b);
        else
            out += c;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A bound in seconds, rounded up to the nanosecond: written smaller, it would claim more than
// was measured.
void append_bound(std::string& out, const char* key, double seconds) {
    append(out, " %s=%.9f", key, std::ceil(seconds * 1e9) / 1e9);
}

}  // namespace

std::string format_mark_line(const mark_record& mark, const timespec& at, const clock_state& s) {
    std::string line = "mark";
    append_seven(line, "mark", mark);
    append_instant(line, "utc", at);
    append_state(line, s);
    return line;
}

std::optional<logged_mark> parse_mark_line(std::string_view line) {
    logged_mark r{};
    std::bitset<mark_rules.size()> seen;
    if (!parse_fields(line, "mark", mark_rules, mark_keys, r, seen))
        return std::nullopt;
    // The mark line keeps adjtimex's status bits but not its return value.
    r.state.synchronised = time_service_synchronised(0, r.state.status);
    return r;
}

std::string format_measure_line(const measurement& m) {
    std::string line = "measure";
    append_seven(line, "mark", m.mark);
    line += " source=key";
    append_moment(line, "reference", m.reference);
    append_instant(line, "reading", m.at);
    append_moment(line, "clock", m.reading);
    append(line, " ahead=%.9f elapsed=%.9f", signless(m.ahead, 9), signless(m.elapsed, 9));
    append_figure(line, "ppm", m.exact.known, m.exact.ppm);
    append_rate_bound(line, "bound", m.exact.known, m.exact.bound);
    append_figure(line, "act", m.figures.daily, m.figures.act);
    append_figure(line, "acd", m.figures.daily, m.figures.acd);
    append_figure(line, "acm", m.figures.monthly, m.figures.acm);
    if (!m.exact.known || m.fix.status == correction_status::withheld)
        line += " correction=-";
    else if (m.fix.status == correction_status::ok)
        append(line, " correction=%ld,%ld", m.fix.tick, m.fix.freq);
    else
        line += m.fix.status == correction_status::beyond ? " correction=beyond"
                                                          : " correction=unknown";

    if (m.doubted)
        line += " doubted=yes";
    append_checks(line, m.checks);
    append_state(line, m.state);
    return line;
}

std::string format_network_measure_line(const network_measurement& m) {
    std::string line = "measure";
    append_seven(line, "mark", m.mark);
    append_host(line, "source", "ntp:" + m.host);
    append_host(line, "server", m.server);
    append_moment(line, "reference", m.reference);
    append_instant(line, "reading", m.at);
    append(line, " ahead=%.6f elapsed=%.6f", signless(m.ahead, 6), signless(m.elapsed, 6));
    append_bound(line, "error", m.error);
    append(line, " delay=%.9f", signless(m.delay, 9));
    if (m.authenticated)
        line += " auth=nts";
    if (m.doubted)
        line += " doubted=yes";
    append_checks(line, m.checks);
    append_state(line, m.state);
    return line;
}

std::string format_mark_line(const mark_record& mark, const timespec& at, const clock_state& s,
                             const network_offset& o) {
    std::string line = format_mark_line(mark, at, s);
    append(line, " offset=%.6f", signless(o.ahead, 6));
    append_bound(line, "error", o.error);
    append_host(line, "source", "ntp:" + o.host);
    append_host(line, "server", o.server);
    if (o.authenticated)
        line += " auth=nts";
    if (!o.why.empty())
        line += " why=" + o.why;
    return line;
}

}  // namespace kronlog

namespace kronlog {

namespace {

bool seconds(std::string_view text, double& value) {
    const auto v = parse_seconds(text);
    if (v)
        value = *v;
    return v.has_value();
}

bool moment_fields(std::string_view text, moment& m) {
    mark_record numbers{};
    if (!seven(text, numbers))
        return false;
    m = moment_of(numbers);
    return true;
}

constexpr auto measure_rules = joined(
    std::array<field_rule<logged_measure>, 9>{{
        {"mark", [](std::string_view v, logged_measure& r) { return seven(v, r.mark); }, true},
        {"reference",
         [](std::string_view v, logged_measure& r) { return moment_fields(v, r.reference); },
         true},
        {"reading", [](std::string_view v, logged_measure& r) { return instant(v, r.reading); },
         true},
        {"ahead", [](std::string_view v, logged_measure& r) { return seconds(v, r.ahead); },
         true},
        {"elapsed", [](std::string_view v, logged_measure& r) { return seconds(v, r.elapsed); },
         true},
        {"error",
         [](std::string_view v, logged_measure& r) {
             return seconds(v, r.error) && r.error >= least_error;
         },
         false},
        // A source a later kronlog may add is taken as a point of its error.
        {"source",
         [](std::string_view v, logged_measure& r) {
             r.network = v.starts_with("ntp:");
             return !v.empty();
         },
         false},
        // Only NTS is known; another word is a way a later kronlog may authenticate.
        {"auth",
         [](std::string_view v, logged_measure& r) {
             r.authenticated = v == "nts";
             return !v.empty();
         },
         false},
        {"doubted",
         [](std::string_view v, logged_measure& r) {
             r.doubted = v == "yes";
             return v == "yes" || v == "no";
         },
         false},
    }},
    state_rules<logged_measure>);
constexpr auto measure_keys = first_bytes(measure_rules);

// What a measure line whose fields all read must hold besides, and what follows from them.
bool measure_complete(logged_measure& r, bool has_error) {
    // A network point without its bound would be weighed as a key press.
    if (r.network && !has_error)
        return false;
    r.state.synchronised = time_service_synchronised(0, r.state.status);
    return true;
}

// A measure line read where its fields stand as kronlog writes them: one space apart, in the
// order of format_measure_line or format_network_measure_line. Each key is then checked where it
// must be instead of being looked for among the rules, and the fields the history does not read
// are passed over whole. The values are read by the same rules as parse_fields reads them, so a
// line this takes reads as parse_fields reads it; one laid out in any other way, or with a value
// that does not read, is for parse_fields, which takes the fields in any order.
class laid_out_line {
public:
    laid_out_line(std::string_view line, logged_measure& r, field_memo& memo)
        : p_(line.data()), end_(line.data() + line.size()), r_(r), memo_(memo) {}

    bool read() {
        if (!at("measure ") || !field<rule_of(measure_rules, "mark")>() ||
            !field<rule_of(measure_rules, "source")>())
            return false;
        const bool network = r_.network;
        if (network && !pass("server="))
            return false;
        if (!field<rule_of(measure_rules, "reference")>() ||
            !field<rule_of(measure_rules, "reading")>() || (!network && !pass("clock=")) ||
            !field<rule_of(measure_rules, "ahead")>() || !field<rule_of(measure_rules, "elapsed")>())
            return false;
        if (network) {
            if (!field<rule_of(measure_rules, "error")>() || !pass("delay=") ||
                (starts("auth=") && !field<rule_of(measure_rules, "auth")>()))
                return false;
        } else if (!pass("ppm=") || !pass("bound=") || !pass("act=") || !pass("acd=") ||
                   !pass("acm=") || !pass("correction=")) {
            return false;
        }
        if (starts("doubted=") && !field<rule_of(measure_rules, "doubted")>())
            return false;
        return pass("checks=") && pass("step=") && pass("slept=") && pass("sync=") &&
               field<rule_of(measure_rules, "boot")>() &&
               field<rule_of(measure_rules, "rt-boot")>() &&
               field<rule_of(measure_rules, "boot-mono")>() &&
               field<rule_of(measure_rules, "tick")>() && field<rule_of(measure_rules, "freq")>() &&
               field<rule_of(measure_rules, "hz")>() && field<rule_of(measure_rules, "status")>() &&
               p_ == end_;
    }

private:
    // Whether the line goes on with text, a literal: its length known, the bytes are compared
    // in place.
    template <std::size_t n>
    bool starts(const char (&text)[n]) const {
        return static_cast<std::size_t>(end_ - p_) >= n - 1 && std::memcmp(p_, text, n - 1) == 0;
    }
    // Moves past text where the line goes on with it.
    template <std::size_t n>
    bool at(const char (&text)[n]) {
        if (!starts(text))
            return false;
        p_ += n - 1;
        return true;
    }
    // The value from here up to the space after it, which is passed over too; the line's last
    // value runs to its end.
    std::string_view value() {
        const char* const start = p_;
        // Eight bytes at a time while the line has them: a value is a few words long, shorter
        // than memchr takes to pay for its call.
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t spaces = ones * ' ';
        constexpr std::uint64_t highs = ones * 0x80;
        while (end_ - p_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p_, 8);
            const std::uint64_t x = word ^ spaces;
            const std::uint64_t found = (x - ones) & ~x & highs;
            if (found != 0) {
                if constexpr (std::endian::native == std::endian::little)
                    p_ += __builtin_ctzll(found) / 8;
                else
                    while (*p_ != ' ')
                        ++p_;
                const std::string_view v(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return v;
            }
            p_ += 8;
        }
        while (p_ < end_ && *p_ != ' ')
            ++p_;
        const std::string_view v(start, static_cast<std::size_t>(p_ - start));
        if (p_ < end_)
            ++p_;
        return v;
    }
    // A field no rule reads, its key ending with its '='.
    template <std::size_t n>
    bool pass(const char (&key)[n]) {
        if (!at(key))
            return false;
        value();
        return true;
    }
    // The field of rule i, read by it.
    template <std::size_t i>
    bool field() {
        static_assert(i < measure_rules.size());
        constexpr std::string_view key = measure_rules[i].key;
        if (static_cast<std::size_t>(end_ - p_) <= key.size() ||
            std::memcmp(p_, key.data(), key.size()) != 0 || p_[key.size()] != '=')
            return false;
        p_ += key.size() + 1;
        return read_field(measure_rules, i, value(), r_, &memo_);
    }

    const char* p_;
    const char* const end_;
    logged_measure& r_;
    field_memo& memo_;
};

}  // namespace

std::optional<double> parse_seconds(std::string_view text) {
    const std::optional<double> v = decimal_number(text);
    if (!v || !(std::fabs(*v) <= 1e12))
        return std::nullopt;
    return v;
}

std::optional<logged_measure> parse_measure_line(std::string_view line) {
    logged_measure r{};
    if (!parse_measure_line(line, r))
        return std::nullopt;
    return r;
}

bool parse_measure_line(std::string_view line, logged_measure& r) {
    // Cleared all but the boot id, whose storage the next id fills without an allocation, and
    // which that id nearly always repeats.
    std::string boot = std::move(r.state.boot);
    r = logged_measure{};
    r.error = key_press_error;
    r.state.boot = std::move(boot);
    std::bitset<measure_rules.size()> seen;
    return parse_fields(line, "measure", measure_rules, measure_keys, r, seen) &&
           measure_complete(r, seen[rule_of(measure_rules, "error")]);
}

bool parse_measure_line(std::string_view line, measure_reader& reader) {
    // Only the mark and the clock state are kept from the line before, where the memo says the
    // same bytes are read into them again.
    logged_measure& r = reader.measure;
    // Cleared all but the mark, which the memo may keep, and the clock state, whose boot id's
    // storage the next id fills without an allocation.
    const auto clear = [&r] {
        const mark_record mark = r.mark;
        clock_state state = std::move(r.state);
        r = logged_measure{};
        r.error = key_press_error;
        r.mark = mark;
        r.state = std::move(state);
    };
    constexpr std::uint32_t repeats = rule_bits(measure_rules, {"mark"});
    field_memo memo{reader.text, reader.held, repeats};
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // A line kronlog wrote is read where its fields stand. Whatever the layout read of the mark
    // and the state before it gave up is in the memo, so that parse_fields, given the line
    // after it, finds those fields as the memo says.
    clear();
    if (laid_out_line(line, r, memo).read())
        return measure_complete(r, r.network);
    clear();
    std::bitset<measure_rules.size()> seen;
    if (!parse_fields(line, "measure", measure_rules, measure_keys, r, seen, &memo))
        return false;
    return measure_complete(r, seen[rule_of(measure_rules, "error")]);
}

namespace {

constexpr const char* correction_kinds[] = {"apply", "saved", "nominal"};

// A figure of a correction line, or "-": known says which.
bool figure_or_none(std::string_view v, bool& known, double& x) {
    known = v != "-";
    return !known || seconds(v, x);
}

bool tick_and_freq(std::string_view v, long& tick, long& freq) {
    const std::size_t comma = v.find(',');
    return comma != std::string_view::npos && whole(v.substr(0, comma), tick) &&
           whole(v.substr(comma + 1), freq);
}

constexpr auto correction_rules = joined(
    std::array<field_rule<logged_correction>, 9>{{
        {"kind",
         [](std::string_view v, logged_correction& r) {
             for (int i = 0; i < 3; ++i)
                 if (v == correction_kinds[i]) {
                     r.kind = static_cast<correction_kind>(i);
                     return true;
                 }
             return false;
         },
         true},
        {"mark",
         [](std::string_view v, logged_correction& r) {
             r.has_mark = v != "-";
             return !r.has_mark || seven(v, r.mark);
         },
         true},
        {"utc", [](std::string_view v, logged_correction& r) { return instant(v, r.at); }, true},
        {"clock",
         [](std::string_view v, logged_correction& r) { return moment_fields(v, r.clock); },
         true},
        {"was",
         [](std::string_view v, logged_correction& r) {
             return tick_and_freq(v, r.was_tick, r.was_freq);
         },
         true},
        {"ppm",
         [](std::string_view v, logged_correction& r) { return figure_or_none(v, r.rated, r.ppm); },
         true},
        // A bound of "-" is read as NaN, and must go with a rate of "-" (checked once all are read).
        {"bound",
         [](std::string_view v, logged_correction& r) {
             bool known = false;
             const bool ok = figure_or_none(v, known, r.bound);
             if (!known)
                 r.bound = NAN;
             return ok;
         },
         true},
        {"offset",
         [](std::string_view v, logged_correction& r) {
             return figure_or_none(v, r.placed, r.offset);
         },
         true},
        {"offset-bound",
         [](std::string_view v, logged_correction& r) {
             bool known = false;
             const bool ok = figure_or_none(v, known, r.offset_bound);
             if (!known)
                 r.offset_bound = NAN;
             return ok && (!known || r.offset_bound >= least_error);
         },
         true},
    }},
    state_rules<logged_correction>);
constexpr auto correction_keys = first_bytes(correction_rules);

}  // namespace

std::string format_correction_line(const logged_correction& c) {
    std::string line = "correction";
    line += " kind=";
    line += correction_kinds[static_cast<int>(c.kind)];
    if (c.has_mark)
        append_seven(line, "mark", c.mark);
    else
        line += " mark=-";
    append_instant(line, "utc", c.at);
    append_moment(line, "clock", c.clock);
    append(line, " was=%ld,%ld", c.was_tick, c.was_freq);
    append_figure(line, "ppm", c.rated, c.ppm);
    append_rate_bound(line, "bound", c.rated, c.bound);
    append_figure(line, "offset", c.placed, c.offset);
    if (c.placed)
        append_bound(line, "offset-bound", std::max(c.offset_bound, least_error));
    else
        line += " offset-bound=-";
    append_state(line, c.state);
    return line;
}

std::optional<logged_correction> parse_correction_line(std::string_view line) {
    logged_correction r{};
    std::bitset<correction_rules.size()> seen;
    if (!parse_fields(line, "correction", correction_rules, correction_keys, r, seen))
        return std::nullopt;
    // A figure without its bound, or a bound without its figure, is a damaged line.
    if (r.rated == std::isnan(r.bound) || r.placed == std::isnan(r.offset_bound))
        return std::nullopt;
    r.state.synchronised = time_service_synchronised(0, r.state.status);
    return r;
}

bool parse_mark_numbers(std::string_view text, mark_record& mark) { return seven(text, mark); }

std::string point_id_text(const timespec& id) {
    std::string text;
    append_instant(text, "id", id);
    return text.substr(4);  // without " id="
}

std::optional<timespec> parse_point_id(std::string_view text) {
    timespec at{};
    if (!instant(text, at))
        return std::nullopt;
    return at;
}

std::string format_exclusion_line(const timespec& id, bool exclude) {
    std::string line = exclude ? "exclude" : "include";
    append_instant(line, "id", id);
    return line;
}

std::optional<logged_exclusion> parse_exclusion_line(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::size_t pos = 0;
    const std::string_view event = next_field(line, pos);
    if (event != "exclude" && event != "include")
        return std::nullopt;
    const auto id = field_value(line.substr(pos), "id");
    timespec at{};
    if (!id || !instant(*id, at))
        return std::nullopt;
    return logged_exclusion{at, event == "exclude"};
}

std::string format_restore_line(const mark_record& mark, const timespec& at, int number) {
    std::string line = "restore";
    append_seven(line, "mark", mark);
    append_instant(line, "utc", at);
    append(line, " number=%d", number);
    return line;
}

std::optional<std::string_view> field_value(std::string_view line, std::string_view key) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::size_t pos = 0;
    for (std::string_view field = next_field(line, pos); !field.empty();
         field = next_field(line, pos))
        if (field.size() > key.size() && field[key.size()] == '=' && field.starts_with(key))
            return field.substr(key.size() + 1);
    return std::nullopt;
}

std::string host_of_field(std::string_view value) {
    std::string host;
    for (std::size_t i = 0; i < value.size(); ++i) {
        int hi = -1;
        int lo = -1;
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' &&
            (hi = hex_digit(value[i + 2])) >= 0 && (lo = hex_digit(value[i + 3])) >= 0) {
            host += static_cast<char>(hi * 16 + lo);
            i += 3;
        } else {
            host += value[i];
        }
    }
    return host;
}

}  // namespace kronlog
