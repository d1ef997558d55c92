// The key decoder on any bytes, read as a terminal delivers them: in reads of any length through
// the input, and all at once. Both must give the same keys, every key must be a PC key (a
// character, or 0 and a scan code), no LF and no pasted line end may come out, and the input may
// never keep more than the start of one key.
//
// The first byte holds switches: bit 0, a UTF-8 locale; with it from 0xF8 up and the second byte
// 0xA5, bits 1 and 2 of the first choose a flood of a megabyte the target makes in front of the
// rest (Escapes, "ESC [" and parameters, UTF-8 lead bytes, or characters cut short). Every further byte is the
// terminal's. The target makes the floods itself, so the corpus stays small, and it tries each of
// them, four megabytes long and then a few bytes, before any input: a flood costs a hundred inputs'
// time, and the run would otherwise spend itself on them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/input.hpp"
#include "platform/keys.hpp"

namespace {

using kronlog::key_codes;

// What the keys were, kept as a count and a hash: a flood may be millions of keys.
struct key_digest {
    std::uint64_t count = 0;
    std::uint64_t hash = 1469598103934665603ULL;

    void add(const key_codes& k) {
        require(k.count == 1 || k.count == 2, "a key of neither one nor two codes");
        if (k.count == 1) {
            require(k.codes[0] > 0 && k.codes[0] <= 0xFF, "a character code out of range");
            require(k.codes[0] != '\n', "an LF came out as a key");
        } else {
            require(k.codes[0] == 0 && k.codes[1] > 0 && k.codes[1] <= 0xFF,
                    "an extended key that is not 0 and a scan code");
        }
        if (k.pasted)
            require(!(k.count == 1 && k.codes[0] == '\r'), "a paste ended a line");
        ++count;
        for (int v : {k.codes[0], k.count == 2 ? k.codes[1] : -1, k.pasted ? 1 : 0})
            hash = (hash ^ static_cast<std::uint64_t>(v + 2)) * 1099511628211ULL;
    }
};

std::string flood(int kind, std::size_t megabytes) {
    const std::size_t size = megabytes * 1'000'000;
    switch (kind) {
    case 0:
        return std::string(size, '\033');
    case 1: {
        std::string s = "\033[";
        s.reserve(size + 2);
        while (s.size() < size)
            s += "12;";
        return s;
    }
    case 2:
        return std::string(size, '\xE2');
    default: {
        std::string s;
        s.reserve(size);
        while (s.size() < size)
            s += "\xF0\x9F";
        return s;
    }
    }
}

// All the bytes at once, with one decoder, as if they had all come in one read.
key_digest decode_whole(std::string_view bytes, bool utf8) {
    kronlog::key_decoder d{};
    d.utf8 = utf8;
    key_digest keys;
    bool complete = false;
    while (!bytes.empty()) {
        key_codes k{};
        std::size_t used = kronlog::decode_key(d, bytes, complete, k);
        if (used == 0) {
            // Nothing more is coming: the escape delay runs out.
            complete = true;
            used = kronlog::decode_key(d, bytes, complete, k);
            require(used > 0, "a complete decode took no bytes");
        }
        require(used <= bytes.size(), "the decoder took more bytes than there were");
        if (k.count > 0)
            keys.add(k);
        bytes.remove_prefix(used);
    }
    return keys;
}

// The same bytes through the input, in reads whose lengths the seed chooses (a CR LF kept in one).
key_digest decode_in_reads(std::string_view bytes, bool utf8, std::uint32_t seed) {
    static kronlog::key_input in;
    in = kronlog::key_input{};
    in.decoder.utf8 = utf8;
    key_digest keys;
    kronlog::key_event e{};
    while (!bytes.empty()) {
        const std::size_t room = kronlog::input_room(in);
        require(room > 0, "the input has no room for a read");
        seed = seed * 1103515245u + 12345u;
        std::size_t n = std::min({bytes.size(), room, std::size_t{1} + (seed >> 16) % 1024});
        // A CR and the LF after it in two reads are two Enters: the LF did not follow at once.
        if (n < bytes.size() && n < room && bytes[n - 1] == '\r' && bytes[n] == '\n')
            ++n;
        kronlog::input_add(in, bytes.substr(0, n));
        bytes.remove_prefix(n);
        while (kronlog::input_take(in, false, e))
            keys.add(e.key);
        require(in.end - in.begin < kronlog::key_bound, "more than the start of a key was kept");
    }
    while (kronlog::input_take(in, true, e))
        keys.add(e.key);
    require(in.begin == in.end, "bytes were left after the escape delay");
    return keys;
}

}  // namespace

void check(const std::string& bytes, bool utf8, std::uint32_t seed) {
    const key_digest whole = decode_whole(bytes, utf8);
    const key_digest reads = decode_in_reads(bytes, utf8, seed);
    require(whole.count == reads.count && whole.hash == reads.hash,
            "reads of other lengths gave other keys");
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int kind = 0; kind < 4; ++kind)
        check(flood(kind, 4) + "x[1;5A7\r", true, static_cast<std::uint32_t>(kind));
    check(flood(2, 4) + "\r", false, 9);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool utf8 = data[0] & 1;
    std::string bytes;
    std::size_t skip = 1;
    if (data[0] >= 0xF8 && size >= 2 && data[1] == 0xA5) {
        bytes = flood((data[0] >> 1) & 3, 1);
        skip = 2;
    }
    bytes.append(reinterpret_cast<const char*>(data) + skip, size - skip);
    check(bytes, utf8, size > skip ? data[size - 1] : 7);
    return 0;
}
