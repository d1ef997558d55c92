// The command line: which arguments run the program, which are answered, which are refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ui/arguments.hpp"

namespace kronlog {

namespace {

// What a refusal of arg says, whole.
std::string refusal(const std::string& arg) {
    return "kronlog: unknown argument '" + arg + "'; try 'kronlog --help'\n";
}

const std::string help = answer_arguments(std::vector<const char*>{"--help"}, "9.8.7").out;

struct arguments_case {
    const char* name;
    std::vector<const char*> args;
    bool run;
    int status;
    std::string out;
    std::string err;
};

TEST(UiArguments, Answers) {
    const arguments_case cases[] = {
        {"none", {}, true, 0, "", ""},
        {"help", {"--help"}, false, 0, help, ""},
        {"version", {"--version"}, false, 0, "kronlog 9.8.7\n", ""},
        {"the first of two options decides", {"--version", "--help"}, false, 0, "kronlog 9.8.7\n",
         ""},
        {"help twice", {"--help", "--help"}, false, 0, help, ""},
        {"unknown option", {"--frobnicate"}, false, 2, "", refusal("--frobnicate")},
        {"no short options", {"-h"}, false, 2, "", refusal("-h")},
        {"no abbreviations", {"--vers"}, false, 2, "", refusal("--vers")},
        {"no option values", {"--help=all"}, false, 2, "", refusal("--help=all")},
        {"a word", {"kronlog.dat"}, false, 2, "", refusal("kronlog.dat")},
        {"a lone dash", {"-"}, false, 2, "", refusal("-")},
        {"the end of options is an argument too", {"--"}, false, 2, "", refusal("--")},
        {"an empty argument", {""}, false, 2, "", refusal("")},
        // A stray word is refused wherever it stands, and nothing else is printed.
        {"a word after help", {"--help", "now"}, false, 2, "", refusal("now")},
        {"a word before version", {"now", "--version"}, false, 2, "", refusal("now")},
        {"the first unknown is named", {"--help", "-x", "-y"}, false, 2, "", refusal("-x")},
        // The refusal stays on one line whatever the argument holds.
        {"control characters", {"a\nb\tc\x7f"}, false, 2, "", refusal("a\\x0ab\\x09c\\x7f")},
        {"other bytes as they are", {"caf\xc3\xa9"}, false, 2, "", refusal("caf\xc3\xa9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const arguments_answer a = answer_arguments(c.args, "9.8.7");
        EXPECT_EQ(a.run, c.run);
        if (c.run)
            continue;
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.out, c.out);
        EXPECT_EQ(a.err, c.err);
    }
}

// The usage says what a user must know before the first run, and fits an 80-column terminal
// without a line wrapping.
TEST(UiArguments, HelpTellsTheFilesThePrivilegeAndTheManual) {
    for (const char* needed : {"Usage: kronlog [--help | --version]", "kronlog.dat", "kronlog.log",
                               "current directory", "root", "CAP_SYS_TIME", "man kronlog",
                               "--version"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 80u) << line;
}

}  // namespace

}  // namespace kronlog
