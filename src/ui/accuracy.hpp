// The accuracy dialogue: the measurement of the clock's drift since the mark.
#pragma once

#include <cstdint>
#include <optional>

#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"

namespace kronlog {

// The instant of the mark in hundredths of a second since the epoch, UTC: the instant its last
// mark line in the log gives where there is one, else the mark's local time and date read with
// the zone's offset in force then (the earlier of the two instants, in the hour repeated when
// summer time ends).
std::int64_t mark_instant(const mark_record& mark, const std::optional<logged_mark>& logged);

// The stretch of mark that h (read with h.only set to mark) holds, taken out of h; or, where the
// log holds no line of the mark, the mark's alone, marked at mark_instant's instant.
stretch stretch_to_measure(history_builder& h, const mark_record& mark);

// Reads the mark, asks for a reference time and date, waits for the key pressed when the
// reference reaches them, and shows how far the clock is off, until a key is pressed. Escape in
// either line gives the measurement up; a notice that ends it waits for Enter or Escape.
void accuracy();

}  // namespace kronlog
