// The command line at a real terminal: the answers reach the right stream with the right status,
// and the terminal is not touched at all, not even by a terminal kronlog could not run in.
#include <string>
#include <vector>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

struct arguments_case {
    const char* name;
    std::vector<std::string> args;
    const char* term;
    const char* redirect;
    int status;
    std::string out;  // standard output as the terminal receives it: whole, or the start of help
    bool whole;
    std::string err;  // standard error, whole
};

void PrintTo(const arguments_case& c, std::ostream* os) { *os << c.name; }

class arguments_test : public kronlog_test, public ::testing::WithParamInterface<arguments_case> {};

TEST_P(arguments_test, answers_without_touching_the_terminal) {
    const arguments_case& c = GetParam();
    const std::string output = root_path("pane-output");
    tmux().pipe_to(output);
    const int run = start({.term = c.term, .redirect = c.redirect, .args = c.args});
    EXPECT_EQ(wait_exit(run), c.status);
    EXPECT_EQ(stderr_of(run), c.err);
    EXPECT_TRUE(terminal_left_sane(run));
    tmux().stop_pipe();

    // What the pane received between the echo of the command that ran kronlog and the status
    // line after it is kronlog's standard output.
    const std::string sent = read_file(output);
    EXPECT_EQ(sent.find('\033'), std::string::npos) << "escape sequences reached the terminal";
    const std::string echoed = "run." + std::to_string(run) + "'\r\n";
    const auto from = sent.find(echoed);
    ASSERT_NE(from, std::string::npos) << sent;
    const auto to = sent.find("EXIT=", from);
    ASSERT_NE(to, std::string::npos) << sent;
    const std::string out = sent.substr(from + echoed.size(), to - from - echoed.size());
    if (c.whole) {
        EXPECT_EQ(out, c.out);
    } else {
        EXPECT_TRUE(out.starts_with(c.out)) << out;
        EXPECT_TRUE(out.ends_with("\r\nThe manual: man kronlog, or from a checkout: man ./doc/kronlog.1\r\n")) << out;
    }
}

const std::string refusal = "kronlog: unknown argument '--frobnicate'; try 'kronlog --help'\n";
const std::string version = std::string("kronlog ") + KRONLOG_VERSION + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    arguments, arguments_test,
    ::testing::Values(
        arguments_case{"help", {"--help"}, "xterm-256color", "", 0,
                       "Usage: kronlog [OPTION]...\r\n\r\nkronlog measures", false, ""},
        arguments_case{"version", {"--version"}, "xterm-256color", "", 0, version, true, ""},
        arguments_case{"unknown", {"--frobnicate"}, "xterm-256color", "", 2, "", true, refusal},
        // Without arguments kronlog refuses both of these; the answers need no terminal.
        arguments_case{"version_on_a_dumb_terminal", {"--version"}, "dumb", "", 0, version, true,
                       ""},
        arguments_case{"help_without_a_terminal_for_input", {"--help"}, "xterm-256color",
                       "</dev/null", 0, "Usage: kronlog", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kronlog::e2e
