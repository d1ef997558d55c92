// The floor for the live clock: a clock that spins on CLOCK_REALTIME, holding a whole core, and
// writes the date and time where kronlog shows them the moment the second changes. Any key ends
// it.
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The text for second s, made before the second comes so that nothing but the write is left
// for the moment it does.
int clock_text(time_t s, char* text, std::size_t size) {
    tm t{};
    localtime_r(&s, &t);
    return std::snprintf(text, size, "\033[1;50H%d-%d-%d  %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                         t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

int main() {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char text[64];
    int len = clock_text(now.tv_sec, text, sizeof text);
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text, static_cast<std::size_t>(len));
    time_t next = now.tv_sec + 1;
    len = clock_text(next, text, sizeof text);
    for (unsigned spins = 1;; ++spins) {
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec >= next) {
            // A clock set meanwhile is followed at once, whichever way it went.
            if (now.tv_sec != next)
                len = clock_text(next = now.tv_sec, text, sizeof text);
            n = ::write(STDOUT_FILENO, text, static_cast<std::size_t>(len));
            len = clock_text(++next, text, sizeof text);
        } else if (now.tv_sec < next - 1) {
            len = clock_text(next = now.tv_sec + 1, text, sizeof text);
        }
        // A look for a key every 65536 turns, a millisecond or so, costs the clock nothing.
        char key = 0;
        if (spins % 65536 == 0 && ::read(STDIN_FILENO, &key, 1) == 1)
            return 0;
    }
}
