// Small pieces the menu and the dialogues share.
#pragma once

namespace kronlog {

// Writes one line of text at column 10 of row, in the attribute in force, cut to fit the line.
void notice(int row, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes one line of text from column x of row, in the attribute in force. A text too long to
// end by the last column starts as far left as it must, and past 80 characters it is cut.
void line_at(int x, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Waits for one whole key while the clock runs: a function or cursor key is taken with its
// scan code.
void wait_key();

}  // namespace kronlog
