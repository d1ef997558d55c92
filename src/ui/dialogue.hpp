// Small pieces the menu and the dialogues share.
#pragma once

#include <string>

namespace kronlog {

// Blanks row in the attribute in force, so that no tail of an older, longer text stays beside a
// new one. The bottom row's last cell is left alone: writing it would scroll the screen.
void erase_row(int row);

// Erases row, then writes one line of text from column 10, in the attribute in force. A text too
// long to end by the last column starts as far left as it must, and past 80 characters it is cut.
void notice(int row, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes one line of text from column x of row, in the attribute in force. A text too long to
// end by the last column starts as far left as it must, and past 80 characters it is cut.
void line_at(int x, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The working directory, where the mark is kept, or "." when it cannot be told.
std::string working_directory();

// Waits for one whole key while the clock runs: a function or cursor key is taken with its
// scan code.
void wait_key();

// Waits while the clock runs until Enter or Escape is pressed, passing over every other key: a
// user who went on typing what the dialogue asked before the notice showed must not choose
// anything with it.
void wait_enter();

// The notice that ends a dialogue: text as notice writes it, then "Press Enter." after it, or on
// the next row where it does not fit; then waits for Enter or Escape.
void closing_notice(int row, const std::string& text);

}  // namespace kronlog
