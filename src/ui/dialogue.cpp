#include "ui/dialogue.hpp"

#include <cstdarg>
#include <cstdio>

#include "platform/console.hpp"
#include "ui/clockline.hpp"

namespace kronlog {

void notice(int row, const char* format, ...) {
    constexpr int column = 10;
    char text[screen_cols - column + 2];  // to the last column, and the NUL
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gotoxy(column, row);
    cprintf("%s", text);
}

void line_at(int x, int row, const char* format, ...) {
    char text[screen_cols + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const int len = n < 0 ? 0 : n > screen_cols ? screen_cols : n;
    gotoxy(x + len > screen_cols + 1 ? screen_cols + 1 - len : x, row);
    cprintf("%s", text);
}

void wait_key() {
    int c;
    do {
        c = getch_ticking();
        if (c == 0)
            getch();
    } while (key_pasted());
}

}  // namespace kronlog
