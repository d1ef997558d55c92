// Setting the clock by hand from typed lines.
#pragma once

namespace kronlog {

// Prompt "New time: " at the cursor and set the time of day from hour, minute and second; the
// hundredths become 0. A line of fewer than 3 characters or 3 numbers, or a value out of range,
// leaves the clock as it is. Returns the errno of a refusal by the host, else 0.
int set_time();

// Prompt "New date: " at the cursor and set the date from month, day and year (in full).
// Otherwise as set_time.
int set_date();

}  // namespace kronlog
