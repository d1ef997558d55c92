#include "core/words.hpp"

#include <charconv>
#include <cstdio>

namespace kronlog {

std::string shown(std::string_view text) {
    std::string s;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            s += hex;
        } else {
            s += c;
        }
    }
    return s;
}

namespace {

// v in decimal at out, with a leading zero where it has a single character: a time of day's
// "07". A negative field, which no clock gives but a damaged line may, keeps its sign.
char* put_field(char* out, std::int32_t v, bool two_digits) {
    if (two_digits && v >= 0 && v < 10)
        *out++ = '0';
    return std::to_chars(out, out + 11, v).ptr;
}

char* put_date_time(char* out, const moment& m) {
    out = put_field(out, m.tmo, false);
    *out++ = '-';
    out = put_field(out, m.td, false);
    *out++ = '-';
    out = put_field(out, m.ty, false);
    *out++ = ' ';
    out = put_field(out, m.th, true);
    *out++ = ':';
    out = put_field(out, m.tm, true);
    *out++ = ':';
    return put_field(out, m.ts, true);
}

}  // namespace

char* put_date_time_seconds(char* out, const moment& m) { return put_date_time(out, m); }

std::string date_time_text(const moment& m) {
    char text[date_time_most];
    char* end = put_date_time(text, m);
    *end++ = '.';
    end = put_field(end, m.ths, true);
    return {text, static_cast<std::size_t>(end - text)};
}

std::string date_time_text(const mark_record& k) {
    return date_time_text(moment_of(k));
}

std::string stopped_at_strike_text() { return "kronlog was stopped at the strike; strike again."; }

}  // namespace kronlog
