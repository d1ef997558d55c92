#include "ui/arguments.hpp"

#include <getopt.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace kronlog {

namespace {

struct option_spec {
    const char* name;
    const char* value;  // what the value stands for, or nullptr for an option without one
    const char* help;
    bool repeatable = false;  // may be given several times, each value counting
};

// Every option kronlog takes; --help lists them in this order.
constexpr option_spec option_table[] = {
    {"history", nullptr, "print the measurements since the mark in use, fitted"},
    {"all", nullptr, "with --history: every mark in the log, oldest first"},
    {"csv", nullptr, "with --history: one line per point, as CSV"},
    {"exclude", "ID", "take measurement ID out of every later fit (repeatable)", true},
    {"include", "ID", "put measurement ID back in the fit (repeatable)", true},
    {"restore-mark", "N", "write mark N of --history --all back to kronlog.dat"},
    {"ntp", "HOST", "measure the clock against an NTP server and log it"},
    {"samples", "N", "with --ntp: send N queries, 1 to 100, keep the best (8)"},
    {"mark", nullptr, "mark the time now; with --ntp, the clock's offset then"},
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

constexpr std::string_view help_tail = "\nThe manual: man kronlog\n";

std::string help_text() {
    std::string text(help_head);
    for (const option_spec& o : option_table) {
        std::string name = std::string("--") + o.name;
        if (o.value)
            name += std::string("=") + o.value;
        char line[128];
        std::snprintf(line, sizeof line, "  %-20s %s\n", name.c_str(), o.help);
        text += line;
    }
    text += help_tail;
    return text;
}

std::string usage_error(const std::string& what) {
    return "kronlog: " + what + "; try 'kronlog --help'\n";
}

}  // namespace

std::string shown(std::string_view arg) {
    std::string s;
    for (const char c : arg) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            s += hex;
        } else {
            s += c;
        }
    }
    return s;
}

arguments_answer answer_arguments(std::span<const char* const> args, std::string_view version) {
    arguments_answer answer;
    if (args.empty())
        return answer;

    // Each option its own value: getopt_long takes options it cannot tell apart for one, and an
    // abbreviation of two of them would then pass for the first.
    std::vector<option> longs;
    for (const option_spec& o : option_table)
        longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr,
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
    std::string error;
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
        if (c == ':') {
            error = "option '" + shown(arg) + "' needs a value";
            break;
        }
        if (c == '?') {
            // A known option given a value it does not take leaves its own value in optopt.
            if (optopt >= 256) {
                error = "option '--" +
                        std::string(longs[static_cast<std::size_t>(optopt - 256)].name) +
                        "' takes no value";
            } else {
                error = "unknown argument '" +
                        shown(optopt && !arg.starts_with("--") ? std::string("-") + char(optopt)
                                                               : arg) +
                        "'";
            }
            break;
        }
        const std::string name = longs[static_cast<std::size_t>(index)].name;
        if (!first_answer && (name == "help" || name == "version"))
            first_answer = longs[static_cast<std::size_t>(index)].name;
        const option_spec& spec = option_table[index];
        if (answer.given.count(name) && !spec.repeatable) {
            error = "option '--" + name + "' given twice";
            break;
        }
        answer.given.try_emplace(name, optarg ? optarg : "");
        if (spec.repeatable)
            answer.values[name].push_back(optarg ? optarg : "");
    }
    if (error.empty() && optind < argc)
        error = "unknown argument '" + shown(argv[optind]) + "'";
    if (!error.empty()) {
        answer.run = false;
        answer.status = 2;
        answer.err = usage_error(error);
        answer.given.clear();
        answer.values.clear();
        return answer;
    }
    if (first_answer) {
        answer.run = false;
        answer.out = std::string_view(first_answer) == "help"
                         ? help_text()
                         : "kronlog " + std::string(version) + "\n";
        answer.given.clear();
        answer.values.clear();
    }
    return answer;
}

}  // namespace kronlog
