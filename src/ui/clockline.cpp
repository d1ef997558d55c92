#include "ui/clockline.hpp"

#include <cstdio>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace kronlog {

namespace {
// The longest the text is for the years the clock can be set to: 12-31-2099  23:59:59. A
// shorter text is padded to it, so no tail of a longer one stays behind.
constexpr int clock_width = 20;
}  // namespace

long long draw_clock() {
    time t{};
    date d{};
    long nsec = 0;
    read_clock(t, d, &nsec);
    char text[48];
    std::snprintf(text, sizeof text, "%u-%u-%u  %02u:%02u:%02u", unsigned{d.da_mon},
                                unsigned{d.da_day}, static_cast<unsigned>(d.da_year),
                                unsigned{t.ti_hour}, unsigned{t.ti_min}, unsigned{t.ti_sec});
    gotoxy(50, 1);
    textattr(0x1D);
    cprintf("%-*s", clock_width, text);
    return 1'000'000'000LL - nsec;
}

int getch_ticking() {
    screen& s = console_screen();
    for (;;) {
        const int x = s.x, y = s.y;
        const unsigned char attr = s.attr;
        const long long wait_ns = draw_clock();
        textattr(attr);
        s.x = x;
        s.y = y;
        if (key_waiting(wait_ns))
            return getch();
    }
}

}  // namespace kronlog
