#include "platform/keys.hpp"

#include <cwchar>

#include "platform/cp437.hpp"

namespace kronlog {

namespace {

constexpr char esc = '\033';

using skipping = key_decoder::skipping;

// What one look at the bytes found.
enum class found : unsigned char { key, nothing, paste_begins, paste_ends };

struct step {
    std::size_t used;  // 0: the key needs more bytes
    key_codes key;
    found what;
};

step more() { return {0, {{0, 0}, 0, false}, found::key}; }
step one(int c, std::size_t used) { return {used, {{c, 0}, 1, false}, found::key}; }
step extended(int scan, std::size_t used) { return {used, {{0, scan}, 2, false}, found::key}; }
step unknown(std::size_t used) { return extended(unknown_scan, used); }
step nothing(std::size_t used, found what = found::nothing) {
    return {used, {{0, 0}, 0, false}, what};
}

step character(char32_t c, std::size_t used) {
    const int byte = cp437_from_unicode(c);
    return byte < 0 ? unknown(used) : one(byte, used);
}

// Where the bytes given end: at the bound (the key is too long to keep, and what follows of it
// is dropped as skip says) or short of it.
struct view {
    std::string_view b;
    bool at_bound;
    bool complete;
};

// The bytes ran out inside a key that would go on with the part skip names.
step ran_out(key_decoder& d, const view& v, skipping skip, int left = 0) {
    if (v.at_bound) {
        d.skip = skip;
        d.skip_left = left;
        return unknown(v.b.size());
    }
    if (v.complete)
        return unknown(v.b.size());
    d.waiting = skip;
    return more();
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

// "ESC [" parameters final, from offset start of the bytes, as xterm, tmux, screen and the Linux
// console send them. A key with a modifier (";2" and up) has no PC code. Mouse reports, in the
// old form of three bytes after "ESC [ M" or as parameters ending in M or m, are no keys; nor are
// the brackets a terminal puts around a paste, "ESC [ 200 ~" and "ESC [ 201 ~".
step decode_csi(key_decoder& d, const view& v, std::size_t start) {
    const std::string_view b = v.b;
    std::size_t i = start + 2;
    if (i < b.size() && b[i] == '[') {
        // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
        if (i + 1 >= b.size()) {
            // Any byte ends it: it is no run.
            const step s = ran_out(d, v, skipping::ss3);
            d.waiting = skipping::none;
            return s;
        }
        const char c = b[i + 1];
        return c >= 'A' && c <= 'E' ? extended(59 + (c - 'A'), i + 2) : unknown(i + 2);
    }
    if (i < b.size() && b[i] == 'M') {
        // Three bytes of button and place follow, whatever they are; cut short, it is dropped.
        if (i + 3 < b.size())
            return nothing(i + 4);
        return v.complete || v.at_bound ? nothing(b.size()) : more();
    }
    const bool sgr_mouse = i < b.size() && b[i] == '<';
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
            if (sgr_mouse && (c == 'M' || c == 'm'))
                return nothing(used);
            if (!other && c == 'M' && count == 2)  // a mouse report of three numbers
                return nothing(used);
            if (!other && c == '~' && count == 0 && (params[0] == 200 || params[0] == 201))
                return nothing(used, params[0] == 200 ? found::paste_begins : found::paste_ends);
            if (other || params[1] > 1)
                return unknown(used);
            if (c == '~') {
                const int scan = count == 0 || params[1] <= 1 ? tilde_scan(params[0]) : 0;
                return scan ? extended(scan, used) : unknown(used);
            }
            const int scan = params[0] <= 1 ? letter_scan(static_cast<char>(c)) : 0;
            return scan ? extended(scan, used) : unknown(used);
        } else {
            // A byte that cannot be part of the sequence ends it unfinished; it is a key itself.
            return unknown(i);
        }
    }
    return ran_out(d, v, skipping::csi);
}

// "ESC O" final, from offset start: the cursor keys and F1 to F4 in application mode, and the
// keypad in application mode, whose keys type what is printed on them. A modifier before the
// final byte, as some terminals send, makes it a key with no PC code.
step decode_ss3(key_decoder& d, const view& v, std::size_t start) {
    const std::string_view b = v.b;
    std::size_t i = start + 2;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9')
        ++i;
    if (i >= b.size())
        return ran_out(d, v, skipping::ss3);
    const char c = b[i];
    const std::size_t used = i + 1;
    if (i > start + 2)
        return unknown(used);
    if (c == 'M')
        return one('\r', used);
    if (c == 'X')
        return one('=', used);
    if (c >= 'j' && c <= 'y')
        return one("*+,-./0123456789"[c - 'j'], used);
    const int scan = letter_scan(c);
    return scan ? extended(scan, used) : unknown(used);
}

// One UTF-8 character from offset start; a byte that does not begin or continue one properly is
// a key of its own.
step decode_utf8(key_decoder& d, const view& v, std::size_t start) {
    const std::string_view b = v.b;
    const auto lead = static_cast<unsigned char>(b[start]);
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
        return unknown(start + 1);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (start + i >= b.size())
            return ran_out(d, v, skipping::character, static_cast<int>(length - i));
        const auto next = static_cast<unsigned char>(b[start + i]);
        if ((next & 0xC0) != 0x80)
            return unknown(start + i);
        c = c << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are no characters.
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return unknown(start + length);
    return character(c, start + length);
}

// A key that begins with no Escape, at offset start.
step decode_plain(key_decoder& d, const view& v, std::size_t start) {
    const std::string_view b = v.b;
    const auto first = static_cast<unsigned char>(b[start]);
    if (first == '\r')  // a terminal that sends CR LF for Enter sends one key
        return one('\r', start + 1 < b.size() && b[start + 1] == '\n' ? start + 2 : start + 1);
    if (first == '\n')  // and one that sends LF alone (the keypad's Enter on some) one too
        return one('\r', start + 1);
    if (first == 0x7F)  // most terminals send DEL for Backspace
        return one(8, start + 1);
    if (first == 0)  // Ctrl-@ is an extended key on the PC
        return extended(3, start + 1);
    if (first < 0x80)
        return one(first, start + 1);
    if (d.utf8)
        return decode_utf8(d, v, start);
    const std::wint_t wc = std::btowc(first);
    return wc == WEOF ? unknown(start + 1) : character(static_cast<char32_t>(wc), start + 1);
}

// One key press. A run of Escapes before a key is Alt (or Alt twice, and so on) with that key:
// one press, whatever the key's own bytes are. The run is counted, not followed key by key, so a
// flood of Escapes costs no more than its length.
step decode_press(key_decoder& d, const view& v) {
    const std::string_view b = v.b;
    std::size_t n = 0;
    while (n < b.size() && b[n] == esc)
        ++n;
    if (n == 0)
        return decode_plain(d, v, 0);
    if (n == b.size()) {
        if (v.at_bound || !v.complete)
            return ran_out(d, v, skipping::escapes);
        return n == 1 ? one(27, 1) : unknown(n);
    }
    const char next = b[n];
    const bool sequence = next == '[' || next == 'O';
    if (n == 1 && sequence)
        return next == '[' ? decode_csi(d, v, 0) : decode_ss3(d, v, 0);
    // Alt and a key: the key starts at the last Escape when that Escape begins a sequence.
    const std::size_t start = sequence ? n - 1 : n;
    const step inner = next == '[' ? decode_csi(d, v, start)
                       : next == 'O' ? decode_ss3(d, v, start)
                                     : decode_plain(d, v, start);
    if (inner.used == 0)
        return more();
    // A paste's bracket is never part of a key: a paste that ends in an Escape still ends.
    if (inner.what == found::paste_begins || inner.what == found::paste_ends)
        return start == 1 ? one(27, 1) : unknown(start);
    return unknown(inner.used);
}

// Drops what comes of a sequence too long to keep, up to and with its final byte. Returns the
// bytes dropped; the skip ends at the final byte, or at a byte that cannot belong to the
// sequence (which is not dropped: it is a key of its own).
std::size_t skip_bytes(key_decoder& d, std::string_view b) {
    std::size_t i = 0;
    const auto end = [&](std::size_t dropped) {
        d.skip = skipping::none;
        return dropped;
    };
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        switch (d.skip) {
        case skipping::escapes:
            ++i;
            if (c == esc)
                break;
            if (c == '[')
                d.skip = skipping::csi;
            else if (c == 'O')
                d.skip = skipping::ss3;
            else if (d.utf8 && c >= 0xC2 && c <= 0xF4) {
                d.skip = skipping::character;
                d.skip_left = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            } else {
                return end(i);
            }
            break;
        case skipping::csi:
            if (c >= 0x20 && c <= 0x3F) {
                ++i;
                break;
            }
            return end(c >= 0x40 && c <= 0x7E ? i + 1 : i);
        case skipping::ss3:
            ++i;
            if (c < '0' || c > '9')
                return end(i);
            break;
        case skipping::character:
            if ((c & 0xC0) != 0x80)
                return end(i);
            ++i;
            if (--d.skip_left == 0)
                return end(i);
            break;
        case skipping::none:
            return i;
        }
    }
    return i;
}

}  // namespace

bool decode_continues(const key_decoder& d, char c) {
    const auto b = static_cast<unsigned char>(c);
    switch (d.waiting) {
    case skipping::escapes: return c == esc;
    case skipping::csi: return b >= 0x20 && b <= 0x3F;
    case skipping::ss3: return b >= '0' && b <= '9';
    default: return false;
    }
}

std::size_t decode_key(key_decoder& d, std::string_view bytes, bool complete, key_codes& key) {
    key = {{0, 0}, 0, false};
    d.waiting = skipping::none;
    if (decode_skipping(d)) {
        const std::size_t dropped = skip_bytes(d, bytes);
        if (complete && dropped == bytes.size())
            d.skip = skipping::none;
        if (dropped > 0)
            return dropped;
    }
    const bool at_bound = bytes.size() >= key_bound;
    const view v{bytes.substr(0, key_bound), at_bound, complete};
    const step s = decode_press(d, v);
    if (s.used == 0)
        return 0;
    switch (s.what) {
    case found::paste_begins:
        d.paste = true;
        d.paste_line_ended = false;
        return s.used;
    case found::paste_ends:
        d.paste = false;
        return s.used;
    case found::nothing:
        return s.used;
    case found::key:
        break;
    }
    key = s.key;
    if (d.paste) {
        key.pasted = true;
        // A paste types at most one line, and never ends it: the user presses Enter.
        if (d.paste_line_ended || (key.count == 1 && key.codes[0] == '\r')) {
            d.paste_line_ended = true;
            key.count = 0;
        }
    }
    return s.used;
}

}  // namespace kronlog
