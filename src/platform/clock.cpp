#include "platform/clock.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <initializer_list>

#include "core/calendar.hpp"
#include "platform/clock_host.hpp"

namespace kronlog {

namespace {

std::tm local_now(timespec& now) {
    now = host_clock_now();
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    return tm;
}

std::int64_t ns_of(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

bool same_fields(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// Whether the instant t reads as the local time want; back receives its local time.
bool reads_as(std::time_t t, const std::tm& want, std::tm& back) {
    return t != -1 && localtime_r(&t, &back) && same_fields(back, want);
}

// The instants whose local time reads want, each with its UTC offset: two where the local time
// comes twice (the hour repeated when summer time ends), none where the zone skips it. mktime
// reads a local time of the other side of a change with that side's offset, so only an instant
// that reads back as it was asked for is one the zone has. Returns how many there are.
struct local_reading {
    std::time_t at;
    long offset;
};
int local_readings(const std::tm& want, local_reading (&found)[2]) {
    int n = 0;
    for (const int dst : {0, 1}) {
        std::tm tm = want;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        std::tm back{};
        if (reads_as(t, want, back) && (n == 0 || found[0].at != t))
            found[n++] = {t, back.tm_gmtoff};
    }
    return n;
}

// The instant whose local time reads want, with the UTC offset in force now wherever the zone
// has that local time with it. So where a local time comes twice, the clock stays on the side of
// the change it is on, and setting it to the time or the date it already shows changes nothing;
// left to itself, mktime picks one of the two by a rule of its own. False where the zone skips
// that local time (the hour lost when summer time begins), which mktime would move on by an hour.
bool local_instant(const std::tm& want, long offset_now, std::time_t& found) {
    local_reading r[2];
    const int n = local_readings(want, r);
    for (int i = 0; i < n; ++i) {
        const std::time_t at_offset_now = r[i].at + (r[i].offset - offset_now);
        std::tm back{};
        if (reads_as(at_offset_now, want, back) && back.tm_gmtoff == offset_now) {
            found = at_offset_now;
            return true;
        }
    }
    if (n > 0)
        found = r[0].at;
    return n > 0;
}

set_result set_local(const std::tm& want, long offset_now, long nsec) {
    std::time_t sec = 0;
    if (!local_instant(want, offset_now, sec))
        return {set_status::no_such_time, 0};
    if (const int err = host_clock_set({sec, nsec}))
        return {set_status::refused, err};
    return {set_status::done, 0};
}

}  // namespace

timespec clock_now() { return host_clock_now(); }

timespec kernel_realtime() {
    timespec ts{};
    ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
    return ts;
}

timespec kernel_to(const timespec& kernel, timespec (*read)()) {
    // The other clock is read between two readings of the kernel's, and set against their
    // middle: reading it through a library that fakes it takes microseconds. A pause between
    // the readings (the process preempted on a busy machine) would shift the result by half of
    // it, so the closest of a few tries is kept.
    std::int64_t gap = INT64_MAX;
    std::int64_t shift = 0;
    for (int attempt = 0; attempt < 5 && gap > 20'000; ++attempt) {
        const timespec before = kernel_realtime();
        const timespec other = read();
        const timespec after = kernel_realtime();
        if (ns_of(after) - ns_of(before) < gap) {
            gap = ns_of(after) - ns_of(before);
            shift = ns_of(other) - (ns_of(before) + gap / 2);
        }
    }
    const std::int64_t ns = ns_of(kernel) + shift;
    std::int64_t sec = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --sec;
    }
    return {static_cast<std::time_t>(sec), static_cast<long>(rest)};
}

timespec clock_at(const timespec& kernel) { return host_clock_at(kernel); }

std::time_t local_to_utc(int year, int month, int day, int hour, int minute, int second,
                         std::time_t near) {
    std::tm want{};
    want.tm_year = year - 1900;
    want.tm_mon = month - 1;
    want.tm_mday = day;
    want.tm_hour = hour;
    want.tm_min = minute;
    want.tm_sec = second;
    local_reading r[2];
    const int n = local_readings(want, r);
    const auto apart = [near](std::time_t x) { return x > near ? x - near : near - x; };
    if (n > 0)
        return n == 2 && apart(r[1].at) < apart(r[0].at) ? r[1].at : r[0].at;
    // In the skipped hour: the offset in force a day earlier, before the change, since a zone
    // changes its offset at most once a day.
    const std::time_t as_utc =
        static_cast<std::time_t>(day_number(year, month, day) - day_number(1970, 1, 1)) * 86400 +
        hour * 3600 + minute * 60 + second;
    const std::time_t day_before = as_utc - 86400;
    std::tm earlier{};
    if (!localtime_r(&day_before, &earlier))
        return as_utc;
    return as_utc - earlier.tm_gmtoff;
}

void clock_fields(const timespec& now, time& t, date& d) {
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    t.ti_hour = static_cast<std::uint8_t>(tm.tm_hour);
    t.ti_min = static_cast<std::uint8_t>(tm.tm_min);
    // A leap second shows as 59, the range the clock records have.
    t.ti_sec = static_cast<std::uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    t.ti_hund = static_cast<std::uint8_t>(now.tv_nsec / 10'000'000);
    d.da_year = static_cast<std::int16_t>(tm.tm_year + 1900);
    d.da_mon = static_cast<std::uint8_t>(tm.tm_mon + 1);
    d.da_day = static_cast<std::uint8_t>(tm.tm_mday);
}

void read_clock(time& t, date& d, long* nsec) {
    const timespec now = clock_now();
    clock_fields(now, t, d);
    if (nsec)
        *nsec = now.tv_nsec;
}

set_result settime(const time& t) {
    if (t.ti_hour > 23 || t.ti_min > 59 || t.ti_sec > 59 || t.ti_hund > 99)
        return {set_status::out_of_range, 0};
    timespec now{};
    std::tm tm = local_now(now);
    const long offset_now = tm.tm_gmtoff;
    tm.tm_hour = t.ti_hour;
    tm.tm_min = t.ti_min;
    tm.tm_sec = t.ti_sec;
    return set_local(tm, offset_now, t.ti_hund * 10'000'000L);
}

set_result setdate(const date& d) {
    if (d.da_year < first_settable_year || d.da_year > last_settable_year || d.da_mon < 1 ||
        d.da_mon > 12 || d.da_day < 1 || d.da_day > days_in_month(d.da_mon, d.da_year))
        return {set_status::out_of_range, 0};
    timespec now{};
    std::tm tm = local_now(now);
    const long offset_now = tm.tm_gmtoff;
    tm.tm_year = d.da_year - 1900;
    tm.tm_mon = d.da_mon - 1;
    tm.tm_mday = d.da_day;
    return set_local(tm, offset_now, now.tv_nsec);
}

int set_kernel_correction(long tick, long freq) { return host_clock_adjust(tick, freq); }

clock_state read_clock_state() {
    const host_clock_reading h = host_clock_state();
    clock_state s{};
    // Anything else in its place would not stand for a boot id in the log.
    if (valid_boot_id(h.boot_id))
        s.boot = h.boot_id;
    s.rt_boot = ns_of(h.realtime) - ns_of(h.boottime);
    s.boot_mono = ns_of(h.boottime) - ns_of(h.monotonic);
    if (h.adjtimex_result != -1) {
        s.tick = h.tick;
        s.freq = h.freq;
        s.status = h.status;
    }
    s.hz = h.user_hz;
    s.synchronised = time_service_synchronised(h.adjtimex_result, h.status);
    return s;
}

}  // namespace kronlog
