#include "core/words.hpp"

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

}  // namespace kronlog
