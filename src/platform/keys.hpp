// What a key press read from the terminal is on the PC keyboard: its bytes are decoded here,
// without a terminal, so that every terminal's sequences can be tested on their own.
#pragma once

#include <cstddef>
#include <string_view>

namespace kronlog {

// The scan code of a key that has no PC code (Shift+F1, Ctrl+Left, Alt+x, a character outside
// the PC's set, bytes that are no character at all). It is one extended key like any other, so
// it strikes at the accuracy prompt, but no menu choice or entry takes it.
inline constexpr int unknown_scan = 0xFF;

// The most bytes of one key press the decoder looks at. A sequence that has not ended by then
// (a stuck key, a flood of Escapes, a paste of garbage) is one unknown key, and the rest of it,
// up to its final byte, is dropped as it comes without being kept.
inline constexpr std::size_t key_bound = 256;

// The PC codes of one key press: its character code, or 0 and then its scan code. A count of 0
// is bytes that are no key at all (a mouse report, the brackets of a paste), to be passed over.
struct key_codes {
    int codes[2];
    int count;
    bool pasted;  // the terminal said it came from a paste, not from the keyboard
};

// What the decoder keeps between key presses.
struct key_decoder {
    bool utf8 = false;  // the locale's characters are UTF-8; otherwise a byte above 0x7F is one
                        // character of the locale
    bool paste = false;            // between the brackets of a paste
    bool paste_line_ended = false;  // that paste's first line has ended: the rest is dropped
    // The part of a sequence too long to keep that is being dropped, and for a character the
    // bytes of it still to come.
    enum class skipping : unsigned char { none, escapes, csi, ss3, character } skip =
        skipping::none;
    int skip_left = 0;
    // After a decode that needed more bytes: the run its bytes end in (Escapes, parameters of a
    // sequence, digits), which more bytes of the same kind only make longer. none: any byte may
    // end the key.
    skipping waiting = skipping::none;
};

// Decodes the first key press in bytes, which must not be empty. Returns how many bytes it took,
// or 0 when the bytes so far begin a longer key and more may still come. With complete set (no
// more came within the escape delay) it always takes at least one byte, and a sequence being
// dropped ends. It looks at no more than key_bound bytes, and at each at most once more for
// every call that returns 0.
//
// A lone LF is Enter, as CR is, and an LF right after a CR is part of that Enter. Inside a paste
// every key is marked pasted; its first line end is no key, and nothing after it is either.
std::size_t decode_key(key_decoder& d, std::string_view bytes, bool complete, key_codes& key);

// Whether byte c only makes longer the key whose decode last needed more bytes: the same answer
// again, found without decoding the key from its start.
bool decode_continues(const key_decoder& d, char c);

// Whether the decoder is in the middle of a sequence being dropped, which ends with the escape
// delay as an unfinished key does.
inline bool decode_skipping(const key_decoder& d) {
    return d.skip != key_decoder::skipping::none;
}

}  // namespace kronlog
