// The command line: kronlog runs full screen without arguments and answers only --help and
// --version; anything else is refused. None of these answers touches the terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kronlog {

struct arguments_answer {
    bool run = true;  // no arguments: run the full-screen program; the rest is unused
    int status = 0;   // the exit status otherwise
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Decides what the arguments after the program's name ask for. version is the program's own,
// as --version prints it.
arguments_answer answer_arguments(std::span<const char* const> args, std::string_view version);

}  // namespace kronlog
