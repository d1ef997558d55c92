// The system clock: the time of day to the hundredth and the date, in the local time zone.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/clockstate.hpp"
#include "core/moments.hpp"

namespace kronlog {

// The years setdate takes.
inline constexpr int first_settable_year = 1980;
inline constexpr int last_settable_year = 2099;

// The clock's instant now (UTC seconds and nanoseconds).
timespec clock_now();

// The kernel's own realtime clock now, read by the system call itself, past any library that
// shows the program another time (libfaketime): the clock of the kernel's stamps on datagrams.
timespec kernel_realtime();

// The instant the kernel's realtime clock read as kernel, on the clock read() reads: kernel plus
// the difference between the two clocks, read together.
timespec kernel_to(const timespec& kernel, timespec (*read)());

// The instant the kernel's realtime clock read as kernel, on the program's clock (clock_now).
timespec clock_at(const timespec& kernel);

// The local time of day and date of the instant at. Hundredths are truncated; a leap second
// shows as :59.
void clock_fields(const timespec& at, time& t, date& d);

// Fills both records from one instant: reading the time and the date separately could pair
// 23:59:59.99 with the next day's date. If nsec is given it receives the nanoseconds past the
// second read, so a caller can wake when the second changes.
void read_clock(time& t, date& d, long* nsec = nullptr);

// The UTC instant of a local date and time of day, with the zone's offset in force at that
// local time. Where the zone has the local time twice (the hour repeated when summer time
// ends), the one of the two nearer to near; where it skips it (the hour lost when summer time
// begins), the local time is read with the offset in force before the change.
std::time_t local_to_utc(int year, int month, int day, int hour, int minute, int second,
                         std::time_t near);

enum class set_status {
    done,
    out_of_range,  // a field outside its range: the clock is left alone
    no_such_time,  // a local time the zone skips (summer time begins): left alone likewise
    refused,       // the host would not set the clock; error holds its errno
};

struct set_result {
    set_status status;
    int error;
};

// Sets the time of day; the date stays. The UTC offset in force is kept wherever the new local
// time exists with it: in the hour repeated when summer time ends, 02:45 set at 02:30 summer
// time moves the clock a quarter of an hour, never an hour and a quarter.
set_result settime(const time& t);
// Sets the date; the time of day runs on, fraction of a second included, with the UTC offset
// kept as by settime: setting the date the clock shows changes nothing.
set_result setdate(const date& d);

// Sets the kernel's correction, tick (microseconds per tick) and freq (ppm with a 16-bit
// fraction), in one call that changes nothing else: 0, or the errno of the refusal (EPERM
// without root or CAP_SYS_TIME).
int set_kernel_correction(long tick, long freq);

// The machine's clock state now. Every reading of it goes through here.
clock_state read_clock_state();

}  // namespace kronlog
