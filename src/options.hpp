// The command line: kronlog runs full screen without arguments; --help and --version are
// answered here, the other options name one command, whose values they give. Which options go
// together is decided here too, so that a command that reaches main is one that can run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kronlog {

enum class command_kind {
    full_screen,  // no command: the menu
    answer,       // --help or --version: text for standard output
    usage_error,  // text for standard error, and the exit status usage_status
    history,
    exclude,
    include,
    restore_mark,
    measure,  // --ntp alone
    mark,     // --mark, with --ntp against that server
    apply,    // --apply, --apply=saved or --apply=nominal
};

inline constexpr int usage_status = 2;

struct command {
    command_kind kind = command_kind::full_screen;
    std::string text;             // the answer, or the whole line of the usage error
    bool all = false;             // history: every mark
    bool csv = false;             // history: as CSV
    std::string server;           // measure, mark: the server of --ntp, or "" to mark without
    int samples = 0;              // measure, mark: the queries to send
    bool quiet = false;           // measure, mark: print nothing unless it fails
    bool auto_mark = false;       // measure: mark instead where the mark no longer serves
    std::string metrics;          // measure, history: the file for the figures, or ""
    bool nts = false;             // measure, mark: authenticate the server by NTS
    std::string nts_port;         // with nts: the key exchange's port
    std::string nts_ca;           // with nts: the authority to trust, or "" for the system's
    std::vector<std::string> ids; // exclude, include: every id, in the order given
    std::string mark_number;      // restore_mark: the mark's number as given
    std::string apply;            // apply: "", "saved" or "nominal"
    bool dry_run = false;         // apply: tell what would be set, and set nothing

    bool operator==(const command&) const = default;
};

// Decides what the arguments after the program's name ask for, the GNU way: "--opt=value" or
// "--opt value", "--" ends the options, an unambiguous start of an option's name stands for it.
// --exclude and --include may be given several times, each with one id; any other option given
// twice is a usage error, since only one of its values could count. version is the program's
// own, as --version prints it.
command parse_command(std::span<const char* const> args, std::string_view version);

// The number of queries --samples asks for, or 0 unless text is a whole number from 1 to
// most_samples.
int parse_samples(std::string_view text);

}  // namespace kronlog
