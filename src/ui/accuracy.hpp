// The accuracy dialogue: the measurement of the clock's drift since the mark.
#pragma once

namespace kronlog {

// Reads the mark, asks for a reference time and date, waits for the key pressed when the
// reference reaches them, and shows how far the clock is off, until a key is pressed. Escape in
// either line gives the measurement up; a notice that ends it waits for Enter or Escape.
void accuracy();

}  // namespace kronlog
