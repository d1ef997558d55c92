#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cli/history.hpp"
#include "cli/ntp.hpp"
#include "core/markfile.hpp"
#include "platform/console.hpp"
#include "platform/mark_io.hpp"
#include "platform/ntp_client.hpp"
#include "platform/replace_file.hpp"
#include "platform/terminal_session.hpp"
#include "ui/arguments.hpp"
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

// The command the options name; 2 for options that do not go together.
int run_command(const kronlog::arguments_answer& answer) {
    const std::map<std::string, std::string>& given = answer.given;
    const auto has = [&](const char* name) { return given.count(name) != 0; };
    int actions = 0;
    for (const char* action : {"history", "exclude", "include", "restore-mark", "mark"})
        actions += has(action);
    // --ntp alone is a command of its own, and with --mark it says what to mark against.
    const bool measuring = has("ntp") && !has("mark");
    actions += measuring;
    const bool history = has("history") || has("all") || has("csv");
    if (actions > 1 || (history && actions == 1 && !has("history"))) {
        std::fputs("kronlog: --history, --exclude, --include, --restore-mark, --ntp and --mark "
                   "go one at a time (but --mark --ntp); try 'kronlog --help'\n",
                   stderr);
        return 2;
    }
    int samples = kronlog::default_samples;
    if (has("samples") && !has("ntp")) {
        std::fputs("kronlog: --samples goes with --ntp; try 'kronlog --help'\n", stderr);
        return 2;
    }
    if (has("samples") && (samples = kronlog::parse_samples(given.at("samples"))) == 0) {
        std::fprintf(stderr,
                     "kronlog: '%s' is no number of queries: 1 to %d; try 'kronlog --help'\n",
                     kronlog::shown(given.at("samples")).c_str(), kronlog::most_samples);
        return 2;
    }
    if (has("ntp") && !kronlog::parse_server(given.at("ntp"))) {
        std::fprintf(stderr,
                     "kronlog: '%s' is no server: HOST, HOST:PORT or [ADDRESS]:PORT; try "
                     "'kronlog --help'\n",
                     kronlog::shown(given.at("ntp")).c_str());
        return 2;
    }
    if (has("quiet") && !has("ntp") && !has("mark")) {
        std::fputs("kronlog: --quiet goes with --ntp or --mark; try 'kronlog --help'\n", stderr);
        return 2;
    }
    if (has("metrics") && (!(measuring || history) || has("all"))) {
        std::fputs("kronlog: --metrics goes with --ntp or with --history without --all; try "
                   "'kronlog --help'\n",
                   stderr);
        return 2;
    }
    const std::string metrics = has("metrics") ? given.at("metrics") : "";
    std::FILE* out = stdout;
    if (has("quiet") && !(out = discarding_stream())) {
        std::fprintf(stderr, "kronlog: %s\n", std::strerror(errno));
        return 1;
    }
    if (has("mark"))
        return kronlog::mark_command(has("ntp") ? given.at("ntp") : "", samples, out, stderr);
    if (measuring)
        return kronlog::measure_command(given.at("ntp"), samples, out, stderr, metrics);
    if (history) {
        // Braille only where it will be seen as such: a UTF-8 terminal.
        std::setlocale(LC_CTYPE, "");
        const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        return kronlog::print_history(
            {has("all"), has("csv"), utf8 && ::isatty(1) == 1, metrics}, stdout, stderr);
    }
    if (has("exclude"))
        return kronlog::change_exclusions(answer.values.at("exclude"), true, stdout, stderr);
    if (has("include"))
        return kronlog::change_exclusions(answer.values.at("include"), false, stdout, stderr);
    return kronlog::restore_mark(given.at("restore-mark"), stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    const kronlog::arguments_answer answer =
        kronlog::answer_arguments(args.empty() ? args : args.subspan(1), KRONLOG_VERSION);
    if (!answer.run) {
        std::fputs(answer.out.c_str(), stdout);
        std::fputs(answer.err.c_str(), stderr);
        return finish_output(answer.status);
    }
    if (!answer.given.empty()) {
        // A mark killed in the middle by an earlier run may have left its temporary file, and
        // cron runs only the commands.
        kronlog::remove_stale_temporaries();
        return finish_output(run_command(answer));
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
