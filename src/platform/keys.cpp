#include "platform/keys.hpp"

#include <cwchar>

#include "platform/cp437.hpp"

namespace kronlog {

namespace {

constexpr char esc = '\033';

std::size_t one(key_codes& key, int c, std::size_t used) {
    key = {{c, 0}, 1};
    return used;
}

std::size_t extended(key_codes& key, int scan, std::size_t used) {
    key = {{0, scan}, 2};
    return used;
}

std::size_t unknown(key_codes& key, std::size_t used) { return extended(key, unknown_scan, used); }

std::size_t character(key_codes& key, char32_t c, std::size_t used) {
    const int byte = cp437_from_unicode(c);
    return byte < 0 ? unknown(key, used) : one(key, byte, used);
}

// F1 to F12 by their number in the "ESC [ n ~" sequences.
int tilde_scan(int n) {
    switch (n) {
    case 1: case 7: return 71;   // Home
    case 2: return 82;           // Insert
    case 3: return 83;           // Delete
    case 4: case 8: return 79;   // End
    case 5: return 73;           // Page Up
    case 6: return 81;           // Page Down
    case 11: case 12: case 13: case 14: case 15: return 59 + (n - 11);  // F1 to F5
    case 17: case 18: case 19: case 20: case 21: return 64 + (n - 17);  // F6 to F10
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
    }
}

// The cursor and function keys that end in a letter, after "ESC [" or "ESC O".
int letter_scan(char c) {
    switch (c) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'E': return 76;  // the keypad's 5 without Num Lock
    case 'F': return 79;
    case 'H': return 71;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
    }
}

// "ESC [" parameters final, as xterm, tmux, screen and the Linux console send them. A key with a
// modifier (";2" and up) has no PC code.
std::size_t decode_csi(std::string_view b, bool complete, key_codes& key) {
    std::size_t i = 2;
    // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
    if (i < b.size() && b[i] == '[') {
        if (i + 1 >= b.size())
            return complete ? unknown(key, b.size()) : 0;
        const char c = b[i + 1];
        return c >= 'A' && c <= 'E' ? extended(key, 59 + (c - 'A'), i + 2) : unknown(key, i + 2);
    }
    int params[2] = {0, 0};
    int count = 0;
    bool other = false;  // parameter or intermediate bytes of no key we know
    for (; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c >= '0' && c <= '9') {
            int& p = params[count < 2 ? count : 1];
            p = p > 1000 ? p : p * 10 + (c - '0');
        } else if (c == ';') {
            ++count;
        } else if (c >= 0x20 && c <= 0x3F) {
            other = true;
        } else if (c >= 0x40 && c <= 0x7E) {
            const std::size_t used = i + 1;
            if (other || params[1] > 1)
                return unknown(key, used);
            if (c == '~') {
                const int scan = count == 0 || params[1] <= 1 ? tilde_scan(params[0]) : 0;
                return scan ? extended(key, scan, used) : unknown(key, used);
            }
            const int scan = params[0] <= 1 ? letter_scan(static_cast<char>(c)) : 0;
            return scan ? extended(key, scan, used) : unknown(key, used);
        } else {
            // A byte that cannot be part of the sequence ends it unfinished; it is a key itself.
            return unknown(key, i);
        }
    }
    return complete ? unknown(key, b.size()) : 0;
}

// "ESC O" final: the cursor keys and F1 to F4 in application mode, and the keypad in
// application mode, whose keys type what is printed on them.
std::size_t decode_ss3(std::string_view b, bool complete, key_codes& key) {
    std::size_t i = 2;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9')  // a modifier, as some terminals send
        ++i;
    if (i >= b.size())
        return complete ? unknown(key, b.size()) : 0;
    const char c = b[i];
    const std::size_t used = i + 1;
    if (i > 2)
        return unknown(key, used);
    if (c == 'M')
        return one(key, '\r', used);
    if (c == 'X')
        return one(key, '=', used);
    if (c >= 'j' && c <= 'y')
        return one(key, "*+,-./0123456789"[c - 'j'], used);
    const int scan = letter_scan(c);
    return scan ? extended(key, scan, used) : unknown(key, used);
}

// One UTF-8 character; a byte that does not begin or continue one properly is a key of its own.
std::size_t decode_utf8(std::string_view b, bool complete, key_codes& key) {
    const auto lead = static_cast<unsigned char>(b[0]);
    std::size_t length;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return unknown(key, 1);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= b.size())
            return complete ? unknown(key, i) : 0;
        const auto next = static_cast<unsigned char>(b[i]);
        if ((next & 0xC0) != 0x80)
            return unknown(key, i);
        c = c << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are no characters.
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return unknown(key, length);
    return character(key, c, length);
}

}  // namespace

std::size_t decode_key(std::string_view b, bool complete, bool utf8, key_codes& key) {
    const auto first = static_cast<unsigned char>(b[0]);
    if (b[0] == esc) {
        if (b.size() == 1)
            return complete ? one(key, 27, 1) : 0;
        if (b[1] == '[')
            return decode_csi(b, complete, key);
        if (b[1] == 'O')
            return b.size() == 2 && complete ? unknown(key, 2) : decode_ss3(b, complete, key);
        // Alt and a key: one press, whatever the key's own bytes are.
        key_codes inner{};
        const std::size_t used = decode_key(b.substr(1), complete, utf8, inner);
        return used == 0 ? 0 : unknown(key, 1 + used);
    }
    if (first == 0x7F)  // most terminals send DEL for Backspace
        return one(key, 8, 1);
    if (first == 0)  // Ctrl-@ is an extended key on the PC
        return extended(key, 3, 1);
    if (first < 0x80)
        return one(key, first, 1);
    if (utf8)
        return decode_utf8(b, complete, key);
    const std::wint_t wc = std::btowc(first);
    return wc == WEOF ? unknown(key, 1) : character(key, static_cast<char32_t>(wc), 1);
}

}  // namespace kronlog
