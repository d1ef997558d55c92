// The command line: which arguments run the program, which are answered, which are refused.
#include <gtest/gtest.h>

#include <map>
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

using given_options = std::map<std::string, std::string>;

struct arguments_case {
    const char* name;
    std::vector<const char*> args;
    bool run;
    int status;
    std::string out;
    std::string err;
    given_options given;
    std::map<std::string, std::vector<std::string>> values = {};
};

// What a usage error says, whole.
std::string usage(const std::string& what) {
    return "kronlog: " + what + "; try 'kronlog --help'\n";
}

TEST(UiArguments, Answers) {
    const arguments_case cases[] = {
        {"none", {}, true, 0, "", "", {}},
        {"help", {"--help"}, false, 0, help, "", {}},
        {"version", {"--version"}, false, 0, "kronlog 9.8.7\n", "", {}},
        {"the first of two options decides", {"--version", "--help"}, false, 0, "kronlog 9.8.7\n",
         "", {}},
        // Only --exclude and --include count each time given; of any other option given twice
        // one value would be lost, so it is refused, whichever form each takes.
        {"help twice", {"--help", "--help"}, false, 2, "", usage("option '--help' given twice"),
         {}},
        {"a server twice", {"--ntp", "a", "--ntp=b"}, false, 2, "",
         usage("option '--ntp' given twice"), {}},
        {"an abbreviation and the whole name", {"--hist", "--history"}, false, 2, "",
         usage("option '--history' given twice"), {}},
        {"samples twice, the same", {"--ntp=a", "--samples=3", "--samples=3"}, false, 2, "",
         usage("option '--samples' given twice"), {}},
        {"ids repeated", {"--exclude", "1.5", "--exclude=2.5", "--exclude", "1.5"}, true, 0, "",
         "", {{"exclude", "1.5"}}, {{"exclude", {"1.5", "2.5", "1.5"}}}},
        {"help beside a command", {"--history", "--help"}, false, 0, help, "", {}},
        {"unknown option", {"--frobnicate"}, false, 2, "", refusal("--frobnicate"), {}},
        {"unknown option with a value", {"--frob=1"}, false, 2, "", refusal("--frob=1"), {}},
        {"no short options", {"-h"}, false, 2, "", refusal("-h"), {}},
        {"an unambiguous start stands for the option", {"--vers"}, false, 0, "kronlog 9.8.7\n",
         "", {}},
        {"an ambiguous start", {"--h"}, false, 2, "", refusal("--h"), {}},
        {"no value for an option without one", {"--help=all"}, false, 2, "",
         usage("option '--help' takes no value"), {}},
        {"a value missing", {"--exclude"}, false, 2, "", usage("option '--exclude' needs a value"),
         {}},
        {"a value joined", {"--exclude=12.5"}, true, 0, "", "", {{"exclude", "12.5"}},
         {{"exclude", {"12.5"}}}},
        {"a value apart", {"--restore-mark", "3"}, true, 0, "", "", {{"restore-mark", "3"}}},
        {"a value that looks like an option", {"--include", "--all"}, true, 0, "", "",
         {{"include", "--all"}}, {{"include", {"--all"}}}},
        {"options without values", {"--all", "--history", "--csv"}, true, 0, "", "",
         {{"all", ""}, {"csv", ""}, {"history", ""}}},
        {"a word", {"kronlog.dat"}, false, 2, "", refusal("kronlog.dat"), {}},
        {"a lone dash", {"-"}, false, 2, "", refusal("-"), {}},
        {"the end of options alone runs the program", {"--"}, true, 0, "", "", {}},
        {"a word after the end of options", {"--", "--help"}, false, 2, "", refusal("--help"),
         {}},
        {"an empty argument", {""}, false, 2, "", refusal(""), {}},
        // A stray word is refused wherever it stands, and nothing else is printed.
        {"a word after help", {"--help", "now"}, false, 2, "", refusal("now"), {}},
        {"a word before version", {"now", "--version"}, false, 2, "", refusal("now"), {}},
        {"the first unknown is named", {"--help", "-x", "-y"}, false, 2, "", refusal("-x"), {}},
        // The refusal stays on one line and in plain ASCII whatever the argument holds.
        {"control characters", {"a\nb\tc\x7f"}, false, 2, "", refusal("a\\x0ab\\x09c\\x7f"),
         {}},
        {"bytes above ASCII", {"caf\xc3\xa9"}, false, 2, "", refusal("caf\\xc3\\xa9"), {}},
        {"C1 controls", {"\x80\x9b\x9f"}, false, 2, "", refusal("\\x80\\x9b\\x9f"), {}},
        {"a value missing, escaped", {"--exclude\x9b"}, false, 2, "",
         refusal("--exclude\\x9b"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const arguments_answer a = answer_arguments(c.args, "9.8.7");
        EXPECT_EQ(a.run, c.run);
        EXPECT_EQ(a.given, c.given);
        EXPECT_EQ(a.values, c.values);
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
    for (const char* needed :
         {"Usage: kronlog [OPTION]...", "kronlog.dat", "kronlog.log", "current directory", "root",
          "CAP_SYS_TIME", "man kronlog", "--version", "--help", "--history", "--all", "--csv",
          "--exclude=ID", "--include=ID", "--restore-mark=N", "--ntp=HOST",
          "--samples=N", "--mark"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 80u) << line;
}

}  // namespace

}  // namespace kronlog
