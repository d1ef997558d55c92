#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cli/apply.hpp"
#include "cli/history.hpp"
#include "cli/ntp.hpp"
#include "options.hpp"
#include "platform/console.hpp"
#include "platform/replace_file.hpp"
#include "platform/terminal_session.hpp"
#include "ui/menu.hpp"

namespace {

// A stream that takes every write and keeps nothing: what --quiet gives the commands for their
// answer, so that only a failure, on standard error, is ever told.
std::FILE* discarding_stream() {
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); };
    return ::fopencookie(nullptr, "w", io);
}

// Standard output is flushed and closed before kronlog says it succeeded: a full disk or a
// closed descriptor must not pass for a written answer.
int finish_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0) {
        std::fprintf(stderr, "kronlog: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

int run_command(const kronlog::command& c) {
    using kronlog::command_kind;
    switch (c.kind) {
    case command_kind::mark:
    case command_kind::measure: {
        std::FILE* out = stdout;
        if (c.quiet && !(out = discarding_stream())) {
            std::fprintf(stderr, "kronlog: %s\n", std::strerror(errno));
            return 1;
        }
        const kronlog::nts_options nts{c.nts, c.nts_port, c.nts_ca};
        if (c.kind == command_kind::mark)
            return kronlog::mark_command(c.server, c.samples, out, stderr, nts);
        if (c.auto_mark)
            return kronlog::auto_mark_command(c.server, c.samples, out, stderr, c.metrics, nts,
                                              c.quiet);
        return kronlog::measure_command(c.server, c.samples, out, stderr, c.metrics, nts,
                                        c.quiet);
    }
    case command_kind::history: {
        // Braille only where it will be seen as such: a UTF-8 terminal.
        std::setlocale(LC_CTYPE, "");
        const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        return kronlog::print_history({c.all, c.csv, utf8 && ::isatty(1) == 1, c.metrics},
                                      stdout, stderr);
    }
    case command_kind::exclude:
    case command_kind::include:
        return kronlog::change_exclusions(c.ids, c.kind == command_kind::exclude, stdout, stderr);
    case command_kind::restore_mark:
        return kronlog::restore_mark(c.mark_number, stdout, stderr);
    case command_kind::apply:
        return kronlog::apply_command(c.apply == "saved"     ? kronlog::apply_mode::saved
                                      : c.apply == "nominal" ? kronlog::apply_mode::nominal
                                                             : kronlog::apply_mode::advised,
                                      c.dry_run, stdout, stderr);
    default:
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    const kronlog::command c =
        kronlog::parse_command(args.empty() ? args : args.subspan(1), KRONLOG_VERSION);
    switch (c.kind) {
    case kronlog::command_kind::answer:
        std::fputs(c.text.c_str(), stdout);
        return finish_output(0);
    case kronlog::command_kind::usage_error:
        std::fputs(c.text.c_str(), stderr);
        return finish_output(kronlog::usage_status);
    case kronlog::command_kind::full_screen:
        break;
    default:
        // A mark or a metrics file killed in the middle by an earlier run may have left its
        // temporary file, and cron runs only the commands.
        kronlog::remove_stale_temporaries();
        if (!c.metrics.empty())
            kronlog::remove_stale_temporaries_of(c.metrics);
        // A reader of standard output that has gone is a failed write, told and ending in 1
        // once the work is done, not a death in the middle of it.
        if (struct sigaction old {}; ::sigaction(SIGPIPE, nullptr, &old) == 0 &&
                                     old.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
        return finish_output(run_command(c));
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
