// The terminal the screen model is shown on and keys come from. Exactly one implementation is
// linked: the real one into kronlog, a scripted double into the tests.
#pragma once

#include "platform/screen.hpp"

namespace kronlog {

// Shows the screen as it is now, then waits up to timeout_ms (negative: for as long as it takes)
// for one key. Stores the key's PC codes in codes and returns how many (0 when the time ran out).
// Bells written to the screen are sounded and cleared.
int terminal_read_key(screen& s, int timeout_ms, int codes[2]);

}  // namespace kronlog
