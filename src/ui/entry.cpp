#include "ui/entry.hpp"

#include <limits>

#include "platform/console.hpp"

namespace kronlog {

int read_entry(char (&line)[entry_size]) {
    int count = 0;
    for (;;) {
        // Once the line is full, keys are read without echo, but Enter still shows.
        const bool full = count == entry_size - 1;
        const int c = full ? getch() : getche();
        if (c == '\r') {
            if (full)
                putch(c);
            break;
        }
        if (!full)
            line[count++] = static_cast<char>(c);
    }
    line[count] = '\0';
    return count;
}

void clean_entry(char (&line)[entry_size], int count) {
    for (int i = 0; i < count && i < entry_size - 1; ++i)
        if (line[i] < '0' || line[i] > '9')
            line[i] = ' ';
}

int scan_numbers(const char* line, std::uint64_t (&n)[3]) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    int found = 0;
    const char* p = line;
    while (found < 3) {
        while (*p == ' ')
            ++p;
        if (*p < '0' || *p > '9')
            break;
        std::uint64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            const auto digit = static_cast<std::uint64_t>(*p - '0');
            v = v > (most - digit) / 10 ? most : v * 10 + digit;
        }
        n[found++] = v;
    }
    return found;
}

}  // namespace kronlog
