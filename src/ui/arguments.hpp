// The command line: kronlog runs full screen without arguments; --help and --version are
// answered here, the other options name a command that prints the history or changes what it
// fits. None of these touches the terminal's modes.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kronlog {

struct arguments_answer {
    bool run = true;  // nothing answered here: run the full-screen program or the command given
    int status = 0;   // the exit status otherwise
    std::string out;  // for standard output
    std::string err;  // for standard error
    // The options given, by name without the dashes, each with its value ("" for an option that
    // takes none); for --exclude and --include, which may be given several times, the first.
    std::map<std::string, std::string> given;
    // Every value of an option that may be given several times, in the order given.
    std::map<std::string, std::vector<std::string>> values;
};

// Decides what the arguments after the program's name ask for, the GNU way: "--opt=value" or
// "--opt value", "--" ends the options, an unambiguous start of an option's name stands for it.
// --exclude and --include may be given several times, each with one id; any other option given
// twice is a usage error, since only one of its values could count. version is the program's
// own, as --version prints it.
arguments_answer answer_arguments(std::span<const char* const> args, std::string_view version);

// The argument as it can be shown on one line: every byte outside printable ASCII is written as
// \xNN.
std::string shown(std::string_view arg);

}  // namespace kronlog
