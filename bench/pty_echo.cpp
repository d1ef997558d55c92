// The bare pseudo-terminal round trip: waits for a byte as kronlog waits for a key, reads
// CLOCK_REALTIME the moment the wait returns, and writes that reading back as
// "SECONDS.NANOSECONDS\n". 'q' ends it.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main() {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    for (;;) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&pfd, 1, -1) < 0)
            continue;
        timespec at{};
        ::clock_gettime(CLOCK_REALTIME, &at);
        char key = 0;
        if (::read(STDIN_FILENO, &key, 1) != 1 || key == 'q')
            return 0;
        char text[48];
        const int len = std::snprintf(text, sizeof text, "%lld.%09ld\n",
                                      static_cast<long long>(at.tv_sec), at.tv_nsec);
        [[maybe_unused]] const ssize_t n =
            ::write(STDOUT_FILENO, text, static_cast<std::size_t>(len));
    }
}
