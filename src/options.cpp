#include "options.hpp"

#include <getopt.h>

#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "cli/ntp.hpp"
#include "core/numbers.hpp"
#include "core/nts.hpp"
#include "core/words.hpp"
#include "platform/ntp_client.hpp"

namespace kronlog {

namespace {

struct option_entry {
    const char* name;
    const char* value;  // what the value stands for, or nullptr for an option without one
    const char* help;
    bool repeatable = false;  // may be given several times, each value counting
    bool optional = false;    // the value may be left out; given, it follows an equals sign
};

// Every option kronlog takes; --help lists them in this order.
constexpr option_entry option_table[] = {
    {"history", nullptr, "print the measurements since the mark in use, fitted"},
    {"all", nullptr, "with --history: every mark in the log, oldest first"},
    {"csv", nullptr, "with --history: one line per point, as CSV"},
    {"exclude", "ID", "take measurement ID out of every later fit (repeatable)", true},
    {"include", "ID", "put measurement ID back in the fit (repeatable)", true},
    {"restore-mark", "N", "write mark N of --history --all back to kronlog.dat"},
    {"ntp", "HOST", "measure the clock against an NTP server and log it"},
    {"samples", "N", "with --ntp: send N queries, 1 to 100, keep the best (8)"},
    {"nts", nullptr, "with --ntp: authenticate the server by NTS (RFC 8915)"},
    {"nts-port", "N", "with --nts: the port of the key exchange (4460)"},
    {"nts-ca", "FILE", "with --nts: trust the authority in FILE (PEM) alone"},
    {"mark", nullptr, "mark the time now; with --ntp, the clock's offset then"},
    {"auto-mark", nullptr, "with --ntp: mark instead where the mark no longer serves"},
    {"apply", "saved|nominal",
     "set the correction the fit advises; =saved: the last one set again; =nominal: the "
     "kernel's defaults",
     false, true},
    {"dry-run", nullptr, "with --apply: tell what would be set, and set nothing"},
    {"quiet", nullptr, "with --ntp or --mark: print nothing unless it fails"},
    {"metrics", "FILE", "with --ntp or --history: the figures for Prometheus"},
    {"help", nullptr, "show this help and exit"},
    {"version", nullptr, "show the version and exit"},
};

constexpr std::string_view help_head =
    "Usage: kronlog [OPTION]...\n"
    "\n"
    "kronlog measures how far the computer's clock drifts. Set the clock against a\n"
    "reference you trust and mark that moment; weeks later, type the reference's\n"
    "time again and press a key when the reference reaches it: kronlog shows the\n"
    "clock's error per day and per month. It can also set the system time and date\n"
    "by hand. Without options it runs full screen in a terminal of at least 80 x 25.\n"
    "With --ntp it measures against an NTP server instead, from a shell or cron.\n"
    "\n"
    "It keeps its mark in kronlog.dat and a log of marks and measurements in\n"
    "kronlog.log, both in the current directory. Setting the clock needs root or\n"
    "the capability CAP_SYS_TIME; marking and measuring need no privilege.\n"
    "\n";

// Installed, man finds the manual by name; in a checkout, only by its path.
constexpr std::string_view help_tail =
    "\nThe manual: man kronlog, or from a checkout: man ./doc/kronlog.1\n";

std::string help_text() {
    std::string text(help_head);
    for (const option_entry& o : option_table) {
        std::string name = std::string("--") + o.name;
        if (o.value)
            name += o.optional ? std::string("[=") + o.value + "]" : std::string("=") + o.value;
        char line[128];
        if (name.size() > 20) {
            // A long name has the line to itself, its words on the next.
            std::snprintf(line, sizeof line, "  %s\n", name.c_str());
            text += line;
            name.clear();
        }
        // The words wrap at 79 columns, each line but the first from column 24.
        std::string_view words = o.help;
        bool first = true;
        while (!words.empty()) {
            std::size_t cut = words.size();
            if (cut > 56) {
                cut = words.rfind(' ', 56);
                if (cut == std::string_view::npos)
                    cut = words.size();
            }
            std::snprintf(line, sizeof line, "  %-20s %.*s\n", first ? name.c_str() : "",
                          static_cast<int>(cut), words.data());
            text += line;
            first = false;
            words.remove_prefix(cut < words.size() ? cut + 1 : cut);
        }
    }
    text += help_tail;
    return text;
}

command usage_error(const std::string& what) {
    command c;
    c.kind = command_kind::usage_error;
    c.text = "kronlog: " + what + "; try 'kronlog --help'\n";
    return c;
}

// The options as given, by name without the dashes; only a repeatable option has more than one
// value.
using given_options = std::map<std::string, std::vector<std::string>>;

// The command that options name, once each option is known to be one kronlog takes, with a
// value where it needs one.
command command_of(const given_options& given) {
    const auto has = [&](const char* name) { return given.count(name) != 0; };
    const auto value = [&](const char* name) { return has(name) ? given.at(name).front() : ""; };
    int actions = 0;
    for (const char* action :
         {"history", "exclude", "include", "restore-mark", "mark", "apply"})
        actions += has(action);
    // --ntp alone is a command of its own, and with --mark it says what to mark against.
    const bool measuring = has("ntp") && !has("mark");
    actions += measuring;
    // --all and --csv alone ask for the history they go with.
    const bool history = has("history") || has("all") || has("csv");
    if (actions > 1 || (history && actions == 1 && !has("history")))
        return usage_error("--history, --exclude, --include, --restore-mark, --ntp, --mark and "
                           "--apply go one at a time (but --mark --ntp)");
    command c;
    if (has("samples") && !has("ntp"))
        return usage_error("--samples goes with --ntp");
    if (has("ntp") || has("mark"))
        c.samples = default_samples;
    if (has("samples") && (c.samples = parse_samples(value("samples"))) == 0)
        return usage_error("'" + shown(value("samples")) + "' is no number of queries: 1 to " +
                           std::to_string(most_samples));
    if (has("ntp") && !parse_server(value("ntp")))
        return usage_error("'" + shown(value("ntp")) +
                           "' is no server: HOST, HOST:PORT or [ADDRESS]:PORT");
    if (has("auto-mark") && !measuring)
        return usage_error("--auto-mark goes with --ntp, without --mark");
    if (has("nts") && !has("ntp"))
        return usage_error("--nts goes with --ntp");
    for (const char* option : {"nts-port", "nts-ca"})
        if (has(option) && !has("nts"))
            return usage_error(std::string("--") + option + " goes with --nts");
    if (has("nts-port") && !whole_number_in(value("nts-port"), 1, 65535))
        return usage_error("'" + shown(value("nts-port")) + "' is no port: 1 to 65535");
    if (has("nts-ca") && value("nts-ca").empty())
        return usage_error("--nts-ca needs a file");
    if (has("quiet") && !has("ntp") && !has("mark"))
        return usage_error("--quiet goes with --ntp or --mark");
    if (has("metrics") && (!(measuring || history) || has("all"))) {
        // The option that stands in its way is named: --mark --ntp HOST measures too, but marks.
        for (const char* other : {"mark", "all", "exclude", "include", "restore-mark", "apply"})
            if (has(other))
                return usage_error(std::string("--metrics does not go with --") + other +
                                   ": only with --ntp or with --history without --all");
        return usage_error("--metrics goes with --ntp or with --history without --all");
    }
    if (has("metrics") && value("metrics").empty())
        return usage_error("--metrics needs a file's name");

    if (has("dry-run") && !has("apply"))
        return usage_error("--dry-run goes with --apply");
    if (has("apply") && value("apply") != "" && value("apply") != "saved" &&
        value("apply") != "nominal")
        return usage_error("'" + shown(value("apply")) +
                           "' is no correction to apply: --apply, --apply=saved or "
                           "--apply=nominal");

    c.server = value("ntp");
    c.quiet = has("quiet");
    c.auto_mark = has("auto-mark");
    c.metrics = value("metrics");
    c.nts = has("nts");
    if (c.nts)
        c.nts_port = has("nts-port")
                         ? std::to_string(*whole_number_in(value("nts-port"), 1, 65535))
                         : std::string(nts_ke_default_port);
    c.nts_ca = value("nts-ca");
    if (has("mark")) {
        c.kind = command_kind::mark;
    } else if (measuring) {
        c.kind = command_kind::measure;
    } else if (history) {
        c.kind = command_kind::history;
        c.all = has("all");
        c.csv = has("csv");
    } else if (has("apply")) {
        c.kind = command_kind::apply;
        c.apply = value("apply");
        c.dry_run = has("dry-run");
    } else if (has("exclude") || has("include")) {
        c.kind = has("exclude") ? command_kind::exclude : command_kind::include;
        c.ids = given.at(has("exclude") ? "exclude" : "include");
    } else {
        c.kind = command_kind::restore_mark;
        c.mark_number = value("restore-mark");
    }
    return c;
}

}  // namespace

int parse_samples(std::string_view text) {
    return whole_number_in(text, 1, most_samples).value_or(0);
}

command parse_command(std::span<const char* const> args, std::string_view version) {
    if (args.empty())
        return {};

    // Each option its own value: getopt_long takes options it cannot tell apart for one, and an
    // abbreviation of two of them would then pass for the first.
    std::vector<option> longs;
    for (const option_entry& o : option_table)
        longs.push_back({o.name,
                         o.optional ? optional_argument
                         : o.value  ? required_argument
                                    : no_argument,
                         nullptr,
                         256 + static_cast<int>(longs.size())});
    longs.push_back({nullptr, 0, nullptr, 0});
    // getopt_long permutes its argv, so it gets a copy, led by the program's name.
    std::vector<std::string> copies(args.begin(), args.end());
    std::vector<char*> argv{const_cast<char*>("kronlog")};
    for (std::string& c : copies)
        argv.push_back(c.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;

    // Every argument must be known before any is answered, so that a stray word after --help is
    // not silently ignored; then the first of --help and --version decides.
    const char* first_answer = nullptr;
    given_options given;
    optind = 0;  // starts getopt afresh, as each call must
    opterr = 0;
    for (;;) {
        int index = -1;
        // A leading colon tells a missing value from an unknown option; kronlog has no short
        // options, so any one is unknown.
        const int c = getopt_long(argc, argv.data(), ":", longs.data(), &index);
        if (c == -1)
            break;
        const std::string arg = argv[optind - 1];
        if (c == ':')
            return usage_error("option '" + shown(arg) + "' needs a value");
        if (c == '?') {
            // A known option given a value it does not take leaves its own value in optopt.
            if (optopt >= 256)
                return usage_error("option '--" +
                                   std::string(longs[static_cast<std::size_t>(optopt - 256)].name) +
                                   "' takes no value");
            return usage_error(
                "unknown argument '" +
                shown(optopt && !arg.starts_with("--") ? std::string("-") + char(optopt) : arg) +
                "'");
        }
        const option_entry& entry = option_table[index];
        const std::string name = entry.name;
        if (!first_answer && (name == "help" || name == "version"))
            first_answer = entry.name;
        if (given.count(name) && !entry.repeatable)
            return usage_error("option '--" + name + "' given twice");
        given[name].push_back(optarg ? optarg : "");
    }
    if (optind < argc)
        return usage_error("unknown argument '" + shown(argv[optind]) + "'");
    if (first_answer) {
        command c;
        c.kind = command_kind::answer;
        c.text = std::string_view(first_answer) == "help" ? help_text()
                                                          : "kronlog " + std::string(version) + "\n";
        return c;
    }
    return given.empty() ? command{} : command_of(given);
}

}  // namespace kronlog
