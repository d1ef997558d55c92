// The terminal the screen model is shown on and keys come from. Exactly one implementation is
// linked: the real one into kronlog, a scripted double into the tests.
#pragma once

#include "platform/input.hpp"
#include "platform/screen.hpp"

namespace kronlog {

// Shows the screen as it is now, then waits up to timeout_ns nanoseconds (negative: for as long
// as it takes) for one key press; a timeout of 0 only looks, and shows nothing. True with the key in k, false when the time ran out. Bells
// written to the screen are sounded and cleared.
bool terminal_read_key(screen& s, long long timeout_ns, key_event& k);

// Drops every key that has been typed and not yet read.
void terminal_discard_input();

// Whether kronlog was stopped (Ctrl-Z, SIGSTOP) and continued since the last call with keys
// waiting unread: keys typed while it was stopped, whose arrival it could only stamp late.
bool terminal_keys_held_by_stop();

}  // namespace kronlog
