#pragma once

#include <string>

namespace kronlog {

// Why the terminal of type name on standard input and output cannot show kronlog (not a
// terminal, an unknown type, no cursor addressing, smaller than 80 x 25), or an empty string.
std::string terminal_unusable(const char* name);

}  // namespace kronlog
