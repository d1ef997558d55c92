#include "ui/arguments.hpp"

#include <cstdio>
#include <string_view>

namespace kronlog {

namespace {

constexpr std::string_view help_text =
    "Usage: kronlog [--help | --version]\n"
    "\n"
    "kronlog measures how far the computer's clock drifts. Set the clock against a\n"
    "reference you trust and mark that moment; weeks later, type the reference's\n"
    "time again and press a key when the reference reaches it: kronlog shows the\n"
    "clock's error per day and per month. It can also set the system time and date\n"
    "by hand. It runs full screen in a terminal of at least 80 x 25.\n"
    "\n"
    "It keeps its mark in kronlog.dat and a log of marks and measurements in\n"
    "kronlog.log, both in the current directory. Setting the clock needs root or\n"
    "the capability CAP_SYS_TIME; marking and measuring need no privilege.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual: man kronlog\n";

// The argument as it can be shown on one line: control characters, a line break above all,
// are written as \xNN.
std::string shown(std::string_view arg) {
    std::string s;
    for (const char c : arg) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            s += hex;
        } else {
            s += c;
        }
    }
    return s;
}

}  // namespace

arguments_answer answer_arguments(std::span<const char* const> args, std::string_view version) {
    // Every argument must be known before any is answered, so that a stray word after --help is
    // not silently ignored; then the first one decides.
    arguments_answer answer;
    if (args.empty())
        return answer;
    answer.run = false;
    for (const char* arg : args) {
        const std::string_view a = arg;
        if (a != "--help" && a != "--version") {
            answer.status = 2;
            answer.err = "kronlog: unknown argument '" + shown(a) + "'; try 'kronlog --help'\n";
            return answer;
        }
    }
    if (std::string_view(args.front()) == "--help")
        answer.out = help_text;
    else
        answer.out = "kronlog " + std::string(version) + "\n";
    return answer;
}

}  // namespace kronlog
