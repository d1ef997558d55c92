// Typed lines of three numbers, such as 12:30:05 or 3/15/1990: any character that is not a
// digit separates the numbers.
#pragma once

#include <cstdint>

namespace kronlog {

// 19 typed characters and a NUL.
inline constexpr int entry_size = 20;

// What read_entry returns for a line given up with Escape.
inline constexpr int entry_cancelled = -1;

// Reads keys with echo until Enter and returns how many characters were stored, or until
// Escape, which gives up the line: entry_cancelled, with nothing stored. Backspace takes
// back the last character stored and erases its echo. Keys that are not characters (function
// and cursor keys, Tab and the other control keys) are neither stored nor echoed, and
// neither are characters past the 19th. The clock on the top line runs meanwhile.
int read_entry(char (&line)[entry_size]);

// Turns every one of the count stored characters that is not a digit into a space.
void clean_entry(char (&line)[entry_size], int count);

// Reads up to three decimal numbers from a cleaned line and returns how many it found, or 4 when
// a fourth follows them (a fraction of a second, one field too many), which no caller takes. A
// number too large for 64 bits is taken as the largest 64-bit value, out of every caller's range.
int scan_numbers(const char* line, std::uint64_t (&n)[3]);

}  // namespace kronlog
