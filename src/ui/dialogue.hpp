// Small pieces the menu and the dialogues share.
#pragma once

namespace kronlog {

// Writes one line of text at column 10 of row, in the attribute in force, cut to fit the line.
void notice(int row, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Waits for one whole key while the clock runs: a function or cursor key is taken with its
// scan code.
void wait_key();

}  // namespace kronlog
