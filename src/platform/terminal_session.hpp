// Taking over the real terminal and giving it back.
#pragma once

#include <string>

#include "platform/screen.hpp"

namespace kronlog {

// Checks that standard input and output are a terminal of at least 80 x 25 that can place the
// cursor, then takes it over. Returns an empty string, or a message saying why kronlog cannot
// run; then the terminal has not been touched.
std::string terminal_open();

// Gives the terminal back as it was found, after showing last if it is given. Safe to call
// twice; every way out calls it: a signal, a lost terminal and the normal end.
void terminal_close(screen* last = nullptr);

}  // namespace kronlog
