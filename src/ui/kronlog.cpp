#include <clocale>
#include <cstdio>

#include "platform/console.hpp"
#include "platform/terminal_session.hpp"
#include "ui/menu.hpp"

int main() {
    // Only the character set follows the locale: the figures are always written with a point.
    std::setlocale(LC_CTYPE, "");
    if (const std::string why = kronlog::terminal_open(); !why.empty()) {
        std::fprintf(stderr, "kronlog: %s\n", why.c_str());
        return 1;
    }
    kronlog::run_menu();
    kronlog::terminal_close(&kronlog::console_screen());
    return 0;
}
