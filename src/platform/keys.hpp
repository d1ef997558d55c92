// What a key read from the terminal is on the PC keyboard.
#pragma once

namespace kronlog {

// The PC codes of one key: its character code, or 0 and then a scan code for a function or
// cursor key. function_key says whether code is one of ncurses' KEY_ values or a character.
// Returns how many codes were stored in codes (0: the key has no PC code and is dropped).
int pc_key_codes(bool function_key, unsigned code, int codes[2]);

}  // namespace kronlog
