#include "core/markfile.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace kronlog {

namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads one number as scanf's "%ld" would, saturating instead of overflowing. Returns false if
// no number starts after the white space.
bool scan_long(std::FILE* f, long long& value) {
    int c;
    do
        c = std::getc(f);
    while (is_space(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(f);
    }
    if (!is_digit(c)) {
        if (c != EOF)
            std::ungetc(c, f);
        return false;
    }
    long long v = 0;
    for (; is_digit(c); c = std::getc(f))
        v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (c - '0');
    if (c != EOF)
        std::ungetc(c, f);
    value = negative ? -v : v;
    return true;
}

}  // namespace

mark_read parse_mark_text(std::string bytes) {
    // fmemopen takes no empty buffer on every libc; an empty file holds no number anyway.
    if (bytes.empty())
        return {mark_status::damaged, 0, {}};
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size(), "r");
    if (!f)
        return {mark_status::unreadable, errno, {}};
    const mark_read r = parse_mark(f);
    std::fclose(f);
    return r;
}

std::string format_mark(const mark_record& m) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%d %d %d %d\r\n%d %d %d", m.th0, m.tm0, m.ts0,
                                m.ths0, m.tmo0, m.td0, m.ty0);
    return std::string(line, static_cast<std::size_t>(n));
}

mark_read parse_mark(std::FILE* f) {
    long long v[7];
    for (long long& x : v)
        if (!scan_long(f, x))
            return {mark_status::damaged, 0, {}};
    const auto in = [](long long x, long long lo, long long hi) { return x >= lo && x <= hi; };
    if (!in(v[0], 0, 23) || !in(v[1], 0, 59) || !in(v[2], 0, 59) || !in(v[3], 0, 99) ||
        !in(v[4], 1, 12) || !in(v[5], 1, 31) || !in(v[6], first_year, last_year))
        return {mark_status::damaged, 0, {}};
    const auto n = [&](int i) { return static_cast<std::int32_t>(v[i]); };
    return {mark_status::ok, 0, {n(0), n(1), n(2), n(3), n(4), n(5), n(6)}};
}

}  // namespace kronlog
