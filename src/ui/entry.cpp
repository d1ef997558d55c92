#include "ui/entry.hpp"

#include <limits>

#include "platform/console.hpp"
#include "ui/clockline.hpp"

namespace kronlog {

int read_entry(char (&line)[entry_size]) {
    int count = 0;
    for (;;) {
        const int c = getch_ticking();
        if (key_pasted() && (c < ' ' || c == 0x7F)) {
            if (c == 0)
                getch();
            continue;  // of a paste only its characters are typed into the line
        }
        if (c == '\r') {
            putch(c);
            break;
        }
        if (c == 0x1B) {
            line[0] = '\0';
            return entry_cancelled;
        }
        if (c == 0) {
            getch();  // a function or cursor key, and its scan code: neither stored nor shown
        } else if (c == '\b') {
            if (count > 0) {
                --count;
                cprintf("\b \b");
            }
        } else if (c >= ' ' && c != 0x7F && count < entry_size - 1) {
            line[count++] = static_cast<char>(c);
            putch(c);
        }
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
    while (*p == ' ')
        ++p;
    return found == 3 && *p >= '0' && *p <= '9' ? 4 : found;
}

}  // namespace kronlog
