// The bytes of key presses as they come from the terminal, each key stamped with the clock's
// reading at the moment its first byte was known to have arrived.
#pragma once

#include <ctime>
#include <string>

#include "platform/keys.hpp"

namespace kronlog {

struct key_event {
    key_codes key;
    timespec arrival;  // the clock when the key's first byte was known to be readable
};

struct key_input {
    std::string bytes;  // read and not yet decoded
    timespec arrival;   // when the first of them was known to be readable
    bool utf8;
};

// Call as soon as a wait says fd is readable: when nothing is pending, the clock is read first,
// before anything else is done, and that reading is the arrival of what is read now. Then reads
// what fd holds. Returns the count of bytes read, 0 at the end of the input, -1 (errno set) on
// a failure.
long input_fill(key_input& in, int fd);

// Takes the first whole key press of the pending bytes into k. False when there is none yet: no
// bytes, or the start of a longer key while complete is false (the escape delay has not run out).
bool input_take(key_input& in, bool complete, key_event& k);

// Whether bytes are pending that need the escape delay to be told apart.
inline bool input_partial(const key_input& in) { return !in.bytes.empty(); }

// Drops the pending bytes and whatever the terminal on fd holds unread.
void input_discard(key_input& in, int fd);

}  // namespace kronlog
