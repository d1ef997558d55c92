// The terminal the screen model is shown on and keys come from. Exactly one implementation is
// linked: the real one into kronlog, a scripted double into the tests.
#pragma once

#include "platform/input.hpp"
#include "platform/screen.hpp"

namespace kronlog {

// Draws on the screen what it shows from the end of a timed wait on: ahead, as it will be then,
// drawn shortly before; otherwise as it is now.
using next_frame = void (*)(bool ahead);

// Shows the screen as it is now, then waits up to timeout_ns nanoseconds (negative: for as long
// as it takes) for one key press; a timeout of 0 only looks, and shows nothing. True with the
// key in k, false when the time ran out. Bells written to the screen are sounded and cleared.
// With a frame, a wait that runs out has it drawn and shown the moment the time is up: drawn
// ahead where there is time for it, and drawn again for now should a key come first.
bool terminal_read_key(screen& s, long long timeout_ns, key_event& k, next_frame frame = nullptr);

// Drops every key that has been typed and not yet read.
void terminal_discard_input();

// Whether kronlog was stopped (Ctrl-Z, SIGSTOP) and continued since the last call with keys
// waiting unread: keys typed while it was stopped, whose arrival it could only stamp late.
bool terminal_keys_held_by_stop();

}  // namespace kronlog
