/*
 * Turns typed keys into up to three numbers: read_entry collects a NUL-terminated line,
 * clean_entry blanks what is not a digit, and scan_numbers parses the rest. The order matters,
 * since scan_numbers skips only spaces between numbers. A cancelled read returns a negative count,
 * with which clean_entry changes nothing.
 */
#include "ui/entry.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/numbers.hpp"
#include "platform/console.hpp"
#include "ui/clockline.hpp"

namespace kronlog {

int read_entry(char (&line)[entry_size]) {
    int count = 0;
    for (;;) {
        const int c = getch_ticking();
        // Enter, Escape or Backspace inside a paste thus neither ends nor edits the line.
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
    std::string_view rest = line;
    const auto skip_spaces = [&] {
        // When only spaces are left the search gives npos, which min turns into the whole length,
        // so rest becomes empty.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    };
    int found = 0;
    for (; found < 3; ++found) {
        skip_spaces();
        const std::optional<std::uint64_t> v = leading_number<std::uint64_t>(rest);
        if (!v)
            break;
        n[found] = *v;
    }
    skip_spaces();
    // The line "12 30 05 5" fills n with 12, 30 and 5 and returns 4; with fewer than three found,
    // the later elements stay unwritten.
    return found == 3 && leading_number<std::uint64_t>(rest) ? 4 : found;
}

}  // namespace kronlog
