#include "ui/setclock.hpp"

#include <cstdint>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "ui/entry.hpp"

namespace kronlog {

namespace {

// Reads a line after prompt and scans three numbers from it; false when the line is to be left
// alone: shorter than 3 characters, or holding fewer than 3 numbers.
bool read_three(const char* prompt, std::uint64_t (&n)[3]) {
    cprintf("%s", prompt);
    char line[entry_size];
    const int count = read_entry(line);
    if (count < 3)
        return false;
    clean_entry(line, count);
    return scan_numbers(line, n) == 3;
}

int host_error(const set_result& r) { return r.status == set_status::refused ? r.error : 0; }

}  // namespace

int set_time() {
    std::uint64_t n[3];
    if (!read_three("New time: ", n))
        return 0;
    // A number too wide for its field is out of range, like hour 24; never cut to 8 bits.
    if (n[0] > UINT8_MAX || n[1] > UINT8_MAX || n[2] > UINT8_MAX)
        return 0;
    time t{};
    t.ti_hour = static_cast<std::uint8_t>(n[0]);
    t.ti_min = static_cast<std::uint8_t>(n[1]);
    t.ti_sec = static_cast<std::uint8_t>(n[2]);
    t.ti_hund = 0;
    return host_error(settime(t));
}

int set_date() {
    std::uint64_t n[3];
    if (!read_three("New date: ", n))
        return 0;
    if (n[0] > UINT8_MAX || n[1] > UINT8_MAX || n[2] > INT16_MAX)
        return 0;
    date d{};
    d.da_mon = static_cast<std::uint8_t>(n[0]);
    d.da_day = static_cast<std::uint8_t>(n[1]);
    d.da_year = static_cast<std::int16_t>(n[2]);
    return host_error(setdate(d));
}

}  // namespace kronlog
