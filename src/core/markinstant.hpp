// When the mark was, and the stretch a new measurement is made against.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/markfile.hpp"

namespace kronlog {

// The UTC second of a local date and time of day, the one of two nearer to near where the zone
// has the local time twice: the zone's rules are the host's, so the caller hands them in.
using local_reader = std::time_t (*)(int year, int month, int day, int hour, int minute,
                                     int second, std::time_t near);

// The instant of the mark in hundredths of a second since the epoch, UTC: the instant its last
// mark line in the log gives where there is one, else the mark's local time and date read by
// to_utc (the earlier of the two instants, in the hour repeated when summer time ends).
std::int64_t mark_instant(const mark_record& mark, const std::optional<logged_mark>& logged,
                          local_reader to_utc);

// The stretch of mark that h (read with h.only set to mark) holds, taken out of h; or, where the
// log holds no line of the mark, the mark's alone, marked at mark_instant's instant.
stretch stretch_to_measure(history_builder& h, const mark_record& mark, local_reader to_utc);

}  // namespace kronlog
