#include <clocale>
#include <cstddef>
#include <cstdio>
#include <span>

#include "platform/console.hpp"
#include "platform/terminal_session.hpp"
#include "ui/arguments.hpp"
#include "ui/menu.hpp"

int main(int argc, char** argv) {
    const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    const kronlog::arguments_answer answer =
        kronlog::answer_arguments(args.empty() ? args : args.subspan(1), KRONLOG_VERSION);
    if (!answer.run) {
        std::fputs(answer.out.c_str(), stdout);
        std::fputs(answer.err.c_str(), stderr);
        return answer.status;
    }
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
