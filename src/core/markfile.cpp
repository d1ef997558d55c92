#include "core/markfile.hpp"

#include <cstdio>
#include <optional>

#include "core/numbers.hpp"

namespace kronlog {

namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Each number is read as scanf's "%ld" would, after any white space and with a sign, except that
// one too large saturates instead of overflowing, and so falls outside every range.
mark_read parse_mark_text(std::string_view bytes) {
    std::int32_t v[7];
    for (std::int32_t& x : v) {
        while (!bytes.empty() && is_space(bytes.front()))
            bytes.remove_prefix(1);
        const std::optional<std::int32_t> n = leading_number<std::int32_t>(bytes);
        if (!n)
            return {mark_status::damaged, 0, {}};
        x = *n;
    }
    const mark_record m{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    if (!valid(m))
        return {mark_status::damaged, 0, {}};
    return {mark_status::ok, 0, m};
}

std::string format_mark(const mark_record& m) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%d %d %d %d\r\n%d %d %d", m.th0, m.tm0, m.ts0,
                                m.ths0, m.tmo0, m.td0, m.ty0);
    return std::string(line, static_cast<std::size_t>(n));
}

// Only the bytes of the seven numbers are taken from f, so that whatever follows them is left for
// the next read; the first byte that cannot continue a number is put back.
mark_read parse_mark(std::FILE* f) {
    std::string bytes;
    for (int i = 0; i < 7; ++i) {
        int c = std::getc(f);
        for (; is_space(c); c = std::getc(f))
            bytes += static_cast<char>(c);
        if (c == '+' || c == '-') {
            bytes += static_cast<char>(c);
            c = std::getc(f);
        }
        const std::size_t before = bytes.size();
        for (; c >= '0' && c <= '9'; c = std::getc(f))
            bytes += static_cast<char>(c);
        if (c != EOF)
            std::ungetc(c, f);
        if (bytes.size() == before)
            break;
    }
    return parse_mark_text(bytes);
}

}  // namespace kronlog
