// What a key press read from the terminal is on the PC keyboard: its bytes are decoded here, in a
// pure function, so that every terminal's sequences can be tested without a terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace kronlog {

// The scan code of a key that has no PC code (Shift+F1, Ctrl+Left, Alt+x, a character outside
// the PC's set, bytes that are no character at all). It is one extended key like any other, so
// it strikes at the accuracy prompt, but no menu choice or entry takes it.
inline constexpr int unknown_scan = 0xFF;

// The PC codes of one key press: its character code, or 0 and then its scan code.
struct key_codes {
    int codes[2];
    int count;
};

// Decodes the first key press in bytes, which must not be empty. Returns how many bytes it took,
// or 0 when the bytes so far begin a longer key and more may still come. With complete set (no
// more came within the escape delay) it always takes at least one byte. utf8 says whether the
// locale's characters are UTF-8; otherwise a byte above 0x7F is one character of the locale.
std::size_t decode_key(std::string_view bytes, bool complete, bool utf8, key_codes& key);

}  // namespace kronlog
