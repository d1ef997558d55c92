// The running date and time on the top line, kept up in every wait for a key.
#pragma once

#include <ctime>

namespace kronlog {

// Writes the clock's date and time at column 50 of row 1 in the live clock's attribute 0x1D,
// which stays selected, padded with blanks to 20 columns so that no tail of a longer text drawn
// before stays behind. Returns the nanoseconds until the shown second ends.
long long draw_clock();
// The same for the instant at.
long long draw_clock_at(const timespec& at);

// The instant a drawing of the screen is for: now or, ahead (shortly before a second begins, to
// be shown as it does), that second.
timespec clock_instant(bool ahead);

// The nanoseconds until the clock's next whole second.
long long until_next_second();

// Waits for a key, as getch does, while the clock on the top line runs; the cursor and the
// attribute in force are as they were.
int getch_ticking();

}  // namespace kronlog
