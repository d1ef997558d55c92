#include "ui/clockline.hpp"

#include <cstdio>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace kronlog {

namespace {
// The longest the text is for the years the clock can be set to: 12-31-2099  23:59:59. A
// shorter text is padded to it, so no tail of a longer one stays behind.
constexpr int clock_width = 20;

// The dialogue's screen: the clock is drawn on it without moving its cursor or changing its
// attribute.
void draw_clock_keeping_cursor(bool ahead) {
    screen& s = console_screen();
    const int x = s.x, y = s.y;
    const unsigned char attr = s.attr;
    draw_clock_at(clock_instant(ahead));
    textattr(attr);
    s.x = x;
    s.y = y;
}

}  // namespace

timespec clock_instant(bool ahead) {
    timespec at = clock_now();
    // Drawn ahead, the screen is shown at the second that is about to begin, which is the whole
    // second nearest: the drawing is a fraction of a millisecond before it, or just after should
    // the wake have come late.
    if (ahead && at.tv_nsec >= 500'000'000)
        ++at.tv_sec;
    if (ahead)
        at.tv_nsec = 0;
    return at;
}

long long draw_clock_at(const timespec& at) {
    time t{};
    date d{};
    clock_fields(at, t, d);
    char text[48];
    std::snprintf(text, sizeof text, "%u-%u-%u  %02u:%02u:%02u", unsigned{d.da_mon},
                                unsigned{d.da_day}, static_cast<unsigned>(d.da_year),
                                unsigned{t.ti_hour}, unsigned{t.ti_min}, unsigned{t.ti_sec});
    gotoxy(50, 1);
    textattr(0x1D);
    cprintf("%-*s", clock_width, text);
    return 1'000'000'000LL - at.tv_nsec;
}

long long draw_clock() { return draw_clock_at(clock_now()); }

long long until_next_second() { return 1'000'000'000LL - clock_now().tv_nsec; }

int getch_ticking() {
    draw_clock_keeping_cursor(false);
    // Each wait ends as the next second begins, with the clock drawn and shown for it then.
    while (!key_waiting(until_next_second(), draw_clock_keeping_cursor)) {
    }
    return getch();
}

}  // namespace kronlog
