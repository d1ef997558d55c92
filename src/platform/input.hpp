// The bytes of key presses as they come from the terminal, each key stamped with the clock's
// reading at the moment its first byte was known to have arrived.
#pragma once

#include <ctime>
#include <string_view>

#include "platform/keys.hpp"

namespace kronlog {

struct key_event {
    key_codes key;
    timespec arrival;  // the clock when the key's first byte was known to be readable
};

// Room for the bytes read and not yet decoded. What stays between reads is at most the start of
// one key, shorter than key_bound, so a read always has room.
inline constexpr std::size_t input_capacity = 4 * key_bound;

struct key_input {
    char bytes[input_capacity];
    std::size_t begin = 0;  // the pending bytes are bytes[begin] to bytes[end - 1]
    std::size_t end = 0;
    timespec arrival{};     // when the first of them was known to be readable
    key_decoder decoder{};
    // How many of the pending bytes the decoder has seen end no key: bytes that come after them
    // and only make the key longer are not decoded again from its start.
    std::size_t undecided = 0;
};

// Call as soon as a wait says fd is readable: when nothing is pending, the clock is read first,
// before anything else is done, and that reading is the arrival of what is read now. Then reads
// what fd holds, as much as there is room for. Returns the count of bytes read, 0 at the end of
// the input, -1 (errno set) on a failure.
long input_fill(key_input& in, int fd);

// Adds bytes as input_fill adds what it reads, the clock read the same way; they must fit.
void input_add(key_input& in, std::string_view bytes);

// How many more bytes the pending ones leave room for.
inline std::size_t input_room(const key_input& in) { return input_capacity - (in.end - in.begin); }

// Takes the first whole key press of the pending bytes into k, passing over bytes that are no
// key. False when there is none yet: no bytes, or the start of a longer key while complete is
// false (the escape delay has not run out).
bool input_take(key_input& in, bool complete, key_event& k);

// Whether bytes are pending, or a sequence is being dropped, that the escape delay must end.
inline bool input_partial(const key_input& in) {
    return in.end != in.begin || decode_skipping(in.decoder);
}

// Drops the pending keys and whatever the terminal on fd holds unread. What it drops is still
// decoded, so a paste that was arriving is still known as one when the rest of it comes.
void input_discard(key_input& in, int fd);

}  // namespace kronlog
