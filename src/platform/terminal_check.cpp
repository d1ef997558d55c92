// Whether the terminal can show kronlog at all, asked of terminfo before anything is sent to it.
// terminfo's header defines a macro for every capability name, so it stays in this file alone.
#include "platform/terminal_check.hpp"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

namespace kronlog {

std::string terminal_unusable(const char* name) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        return "standard input and output must be a terminal";
    if (!name || !*name)
        return "TERM is not set, so the terminal's type is unknown";
    int err = 0;
    if (setupterm(name, STDOUT_FILENO, &err) != OK)
        return std::string("unknown terminal type \"") + name + "\"";
    const char* cup = tigetstr("cup");
    const bool can_place = cup && cup != reinterpret_cast<char*>(-1) && tigetflag("hc") <= 0 &&
                           tigetflag("gn") <= 0;
    int rows = tigetnum("lines");
    int cols = tigetnum("cols");
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    del_curterm(cur_term);
    if (!can_place)
        return std::string("the terminal type \"") + name + "\" cannot place the cursor";
    if (rows < 25 || cols < 80)
        return "the terminal is " + std::to_string(cols) + "x" + std::to_string(rows) +
               "; kronlog needs at least 80x25";
    return {};
}

}  // namespace kronlog
