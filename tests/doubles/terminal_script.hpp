// A terminal for unit tests: keys come from a script the test writes, and the screen is read
// back from the console's model.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kronlog::script {

// Thrown when the program waits for a key and the script has none left (a look at whether a
// key is waiting just finds none).
struct exhausted {};

void clear();
// One key with a character code; at, if given, runs just before the program receives it.
void key(int c, std::function<void()> at = {});
// A function or cursor key: 0, then its scan code. The terminal reads the clock as each key
// arrives, after at has run.
void extended(int scan, std::function<void()> at = {});
// One key for each character of text (write "\r" for Enter).
void type(std::string_view text);
// The keys the terminal's decoder makes of raw bytes, as a terminal would send them (a paste in
// its brackets, a mouse report); utf8 as the locale's characters are.
void bytes(std::string_view raw, bool utf8 = true);
// No key at the next wait with a time limit (an untimed wait passes over it); at, if given,
// runs when that wait comes. This is how a test lets the live clock draw.
void no_key(std::function<void()> at = {});
// Keys typed before the program asks for them: the program's discard of waiting keys drops
// them, and only them.
void typed_ahead(std::string_view text);
// kronlog was stopped and continued with keys waiting: called from a key's at, that key was
// typed while it was stopped.
void stopped_with_keys();
// How many times the program discarded the keys waiting.
int discards();
// Keys not yet taken by the program.
int left();
// How many times the program waited for a key with a time limit and got none.
int timeouts();

// The 80 characters of a screen row (1-based), and the attribute of one cell.
std::string row_text(int row);
unsigned char attr_at(int x, int y);

}  // namespace kronlog::script
