// The command line: which arguments run the program, which are answered, which are refused.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/ntp.hpp"
#include "options.hpp"

namespace kronlog {

// gtest names a command this way where one differs from the one expected.
void PrintTo(const command& c, std::ostream* os) {
    *os << "{kind " << static_cast<int>(c.kind) << ", text \"" << c.text << "\", all " << c.all
        << ", csv " << c.csv << ", server \"" << c.server << "\", samples " << c.samples
        << ", quiet " << c.quiet << ", metrics \"" << c.metrics << "\", ids {";
    for (const std::string& id : c.ids)
        *os << "\"" << id << "\" ";
    *os << "}, mark \"" << c.mark_number << "\"}";
}

namespace {

// Fields not named here keep the defaults of command. The builders below start from this and set
// what their options would.
command of_kind(command_kind kind, const std::string& text = "") {
    command c;
    c.kind = kind;
    c.text = text;
    return c;
}

// What a usage error says, whole.
command usage(const std::string& what) {
    // For example, usage("--samples goes with --ntp") expects "kronlog: --samples goes with --ntp;
    // try 'kronlog --help'" and a line end.
    return of_kind(command_kind::usage_error, "kronlog: " + what + "; try 'kronlog --help'\n");
}

// What a refusal of arg says, whole.
command refusal(const std::string& arg) { return usage("unknown argument '" + arg + "'"); }

// Taken from the parser itself, so the tables show when the help is given, not what it says; that
// has a test of its own below. This runs before main, so parse_command must not lean on an object
// of another file that is set up at run time. It must also stay above help_answer, which copies
// it: objects of one file are initialised in the order they are defined.
const std::string help = parse_command(std::vector<const char*>{"--help"}, "9.8.7").text;
const command help_answer = of_kind(command_kind::answer, help);
// The version is what the caller hands to parse_command, so this text does not change with the
// program's own version.
const command version_answer = of_kind(command_kind::answer, "kronlog 9.8.7\n");

// The flags say which of --all and --csv were given; --history itself leaves no trace beyond the
// kind, so --all alone and --history --all expect the same command.
command history(bool all, bool csv, const std::string& metrics = "") {
    command c = of_kind(command_kind::history);
    c.all = all;
    c.csv = csv;
    c.metrics = metrics;
    return c;
}

// The ids are expected in the order given and with repeats kept: 1.5, 2.5, 1.5 stays three ids.
command exclusions(command_kind kind, std::vector<std::string> ids) {
    command c = of_kind(kind);
    c.ids = std::move(ids);
    return c;
}

// The number is compared as the text typed, so "3" and "03" would be different commands here.
command restore(const std::string& number) {
    command c = of_kind(command_kind::restore_mark);
    c.mark_number = number;
    return c;
}

// An empty what stands for --apply without a value, the advised correction; "saved" and "nominal"
// are passed on as words.
command apply(const std::string& what, bool dry_run = false) {
    command c = of_kind(command_kind::apply);
    c.apply = what;
    c.dry_run = dry_run;
    return c;
}

// Serves both a measurement and a mark, which share these fields. A mark without --ntp has an
// empty server. The default of 8 samples is what the parser must fill in when --samples is absent,
// even for a mark that asks no server.
command ntp(command_kind kind, const std::string& server, int samples = 8, bool quiet = false,
            const std::string& metrics = "") {
    command c = of_kind(kind);
    c.server = server;
    c.samples = samples;
    c.quiet = quiet;
    c.metrics = metrics;
    return c;
}

// One row of a table: the arguments without the program's name in front, and the whole command
// they must give.
struct arguments_case {
    const char* name;
    std::vector<const char*> args;
    command expected;
};

// The rows also fix what wins when arguments compete. A word or unknown option is refused even
// beside --help; --help wins over a command such as --history; of --help and --version the first
// given decides. An expected command written {} is the default one, which runs the program.
TEST(Options, Answers) {
    const arguments_case cases[] = {
        {"none", {}, {}},
        {"help", {"--help"}, help_answer},
        {"version", {"--version"}, version_answer},
        {"the first of two options decides", {"--version", "--help"}, version_answer},
        // Only --exclude and --include count each time given; of any other option given twice
        // one value would be lost, so it is refused, whichever form each takes.
        {"help twice", {"--help", "--help"}, usage("option '--help' given twice")},
        {"a server twice", {"--ntp", "a", "--ntp=b"}, usage("option '--ntp' given twice")},
        {"an abbreviation and the whole name", {"--hist", "--history"},
         usage("option '--history' given twice")},
        {"samples twice, the same", {"--ntp=a", "--samples=3", "--samples=3"},
         usage("option '--samples' given twice")},
        {"ids repeated", {"--exclude", "1.5", "--exclude=2.5", "--exclude", "1.5"},
         exclusions(command_kind::exclude, {"1.5", "2.5", "1.5"})},
        {"help beside a command", {"--history", "--help"}, help_answer},
        {"unknown option", {"--frobnicate"}, refusal("--frobnicate")},
        {"unknown option with a value", {"--frob=1"}, refusal("--frob=1")},
        {"no short options", {"-h"}, refusal("-h")},
        {"an unambiguous start stands for the option", {"--vers"}, version_answer},
        {"an ambiguous start", {"--h"}, refusal("--h")},
        {"no value for an option without one", {"--help=all"},
         usage("option '--help' takes no value")},
        {"a value missing", {"--exclude"}, usage("option '--exclude' needs a value")},
        {"a value joined", {"--exclude=12.5"}, exclusions(command_kind::exclude, {"12.5"})},
        {"a value apart", {"--restore-mark", "3"}, restore("3")},
        {"a value that looks like an option", {"--include", "--all"},
         exclusions(command_kind::include, {"--all"})},
        {"options without values", {"--all", "--history", "--csv"}, history(true, true)},
        {"a word", {"kronlog.dat"}, refusal("kronlog.dat")},
        {"a lone dash", {"-"}, refusal("-")},
        {"the end of options alone runs the program", {"--"}, {}},
        {"a word after the end of options", {"--", "--help"}, refusal("--help")},
        {"an empty argument", {""}, refusal("")},
        // A stray word is refused wherever it stands, and nothing else is printed.
        {"a word after help", {"--help", "now"}, refusal("now")},
        {"a word before version", {"now", "--version"}, refusal("now")},
        {"the first unknown is named", {"--help", "-x", "-y"}, refusal("-x")},
        // The refusal stays on one line and in plain ASCII whatever the argument holds.
        {"control characters", {"a\nb\tc\x7f"}, refusal("a\\x0ab\\x09c\\x7f")},
        {"bytes above ASCII", {"caf\xc3\xa9"}, refusal("caf\\xc3\\xa9")},
        {"C1 controls", {"\x80\x9b\x9f"}, refusal("\\x80\\x9b\\x9f")},
        {"a value missing, escaped", {"--exclude\x9b"}, refusal("--exclude\\x9b")},
    };
    for (const auto& c : cases) {
        // Puts the row's name into a failure's message. As the check below is an EXPECT, the rows
        // after a failing one are still tried.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_command(c.args, "9.8.7"), c.expected);
    }
}

// Which options go together, and the command they make: a rule broken gives one usage error,
// the first of those broken in the order below, and no command.
TEST(Options, RulesOfWhatGoesTogether) {
    // Spelled out here and not taken from the parser, so a change of its wording there fails these
    // rows.
    const std::string one_at_a_time =
        "--history, --exclude, --include, --restore-mark, --ntp, --mark and --apply go one at a "
        "time (but --mark --ntp)";
    using k = command_kind;
    // Where a row breaks two rules, the message expected shows which is checked first: --ntp=h:0
    // with --samples=x complains of the number, not the server. Rows also show how a kind is
    // derived: --ntp alone measures, --mark with --ntp is a mark against that server, and --all or
    // --csv alone means the history. A misplaced --metrics has two messages: one for when it
    // stands alone, and one that names the option in its way.
    const arguments_case cases[] = {
        {"history alone", {"--history"}, history(false, false)},
        {"all alone asks for the history", {"--all"}, history(true, false)},
        {"csv alone asks for the history", {"--csv"}, history(false, true)},
        {"history with metrics", {"--history", "--metrics=m.prom"}, history(false, false, "m.prom")},
        {"include repeated", {"--include=1", "--include=2"}, exclusions(k::include, {"1", "2"})},
        {"a measurement", {"--ntp=127.0.0.1"}, ntp(k::measure, "127.0.0.1")},
        {"a measurement with all its options",
         {"--ntp", "[::1]:123", "--samples=100", "--quiet", "--metrics", "m.prom"},
         ntp(k::measure, "[::1]:123", 100, true, "m.prom")},
        {"a mark", {"--mark"}, ntp(k::mark, "")},
        {"a quiet mark against a server", {"--quiet", "--mark", "--ntp=h", "--samples=1"},
         ntp(k::mark, "h", 1, true)},
        // --help offers --quiet with --mark alone too.
        {"a quiet mark", {"--mark", "--quiet"}, ntp(k::mark, "", 8, true)},
        {"two commands", {"--history", "--restore-mark=1"}, usage(one_at_a_time)},
        {"exclude and include", {"--exclude=1", "--include=2"}, usage(one_at_a_time)},
        {"a measurement and the history", {"--ntp=h", "--history"}, usage(one_at_a_time)},
        {"a mark and a restore", {"--mark", "--restore-mark=1"}, usage(one_at_a_time)},
        {"all with another command", {"--all", "--exclude=1"}, usage(one_at_a_time)},
        {"csv with a mark", {"--csv", "--mark"}, usage(one_at_a_time)},
        {"samples without a server", {"--samples=4"}, usage("--samples goes with --ntp")},
        {"samples with a mark alone", {"--mark", "--samples=4"}, usage("--samples goes with --ntp")},
        {"too few samples", {"--ntp=h", "--samples=0"},
         usage("'0' is no number of queries: 1 to 100")},
        {"samples shown escaped", {"--ntp=h", "--samples=\x1b"},
         usage("'\\x1b' is no number of queries: 1 to 100")},
        {"a bad number before a bad server", {"--ntp=h:0", "--samples=x"},
         usage("'x' is no number of queries: 1 to 100")},
        {"no server", {"--ntp="}, usage("'' is no server: HOST, HOST:PORT or [ADDRESS]:PORT")},
        {"a bad server to mark against", {"--mark", "--ntp=h:99999"},
         usage("'h:99999' is no server: HOST, HOST:PORT or [ADDRESS]:PORT")},
        {"quiet alone", {"--quiet"}, usage("--quiet goes with --ntp or --mark")},
        {"quiet with the history", {"--quiet", "--history"},
         usage("--quiet goes with --ntp or --mark")},
        {"metrics alone", {"--metrics=m"},
         usage("--metrics goes with --ntp or with --history without --all")},
        {"metrics of no name", {"--history", "--metrics="}, usage("--metrics needs a file's name")},
        {"metrics of no name with ntp", {"--ntp", "h", "--metrics", ""},
         usage("--metrics needs a file's name")},
        // What stands in its way is named, though --ntp is there too.
        {"metrics with all", {"--history", "--all", "--metrics=m"},
         usage("--metrics does not go with --all: only with --ntp or with --history without "
               "--all")},
        {"metrics with a mark", {"--mark", "--ntp=h", "--metrics=m"},
         usage("--metrics does not go with --mark: only with --ntp or with --history without "
               "--all")},
        {"metrics with exclude", {"--exclude=1", "--metrics=m"},
         usage("--metrics does not go with --exclude: only with --ntp or with --history "
               "without --all")},
        {"metrics with restore", {"--restore-mark=1", "--metrics=m"},
         usage("--metrics does not go with --restore-mark: only with --ntp or with --history "
               "without --all")},
        {"the advised correction", {"--apply"}, apply("")},
        {"the saved one, tried", {"--apply=saved", "--dry-run"}, apply("saved", true)},
        {"the defaults", {"--apply=nominal"}, apply("nominal")},
        // An optional value follows an equals sign: a word after the option is no value of it.
        {"no value but after an equals sign", {"--apply", "saved"},
         refusal("saved")},
        {"no such correction", {"--apply=best"},
         usage("'best' is no correction to apply: --apply, --apply=saved or --apply=nominal")},
        {"a dry run alone", {"--dry-run"}, usage("--dry-run goes with --apply")},
        {"a dry run of a mark", {"--mark", "--dry-run"}, usage("--dry-run goes with --apply")},
        {"apply and measure", {"--apply", "--ntp=h"}, usage(one_at_a_time)},
        // An option given twice is refused before any rule of what goes together.
        {"twice before the rules", {"--quiet", "--quiet"}, usage("option '--quiet' given twice")},
    };
    // No row of this table asks for the version, so the one passed here plays no part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_command(c.args, "9.8.7"), c.expected);
    }
}

// The usage says what a user must know before the first run, and fits an 80-column terminal
// without a line wrapping.
TEST(Options, HelpTellsTheFilesThePrivilegeAndTheManual) {
    // Each text is looked for anywhere in the help, in no order. Options that take a value are
    // sought with its placeholder, so "--ntp=HOST" fails if the help names just --ntp. "--mark" is
    // not met by "--restore-mark", which has a single dash before "mark".
    for (const char* needed :
         {"Usage: kronlog [OPTION]...", "kronlog.dat", "kronlog.log", "current directory", "root",
          "CAP_SYS_TIME", "man kronlog", "man ./doc/kronlog.1", "--version", "--help", "--history", "--all", "--csv",
          "--exclude=ID", "--include=ID", "--restore-mark=N", "--ntp=HOST",
          "--samples=N", "--mark"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    // Ends the test on an empty help, since back() of an empty string is undefined.
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    std::istringstream lines(help);
    // getline drops the line end, so the size is that of the text: 79 passes and 80 fails, which
    // leaves the last column free. Sizes are in bytes, equal to columns as long as the help is
    // plain ASCII.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 80u) << line;
}

TEST(Options, SamplesAreAWholeNumberFrom1To100) {
    // The rows 100 and 101 stand on either side of this limit, so with another limit the table
    // would no longer fit and the test stops here.
    ASSERT_EQ(most_samples, 100);
    // Zero can stand for a refusal because the least number accepted is 1. The rows hold the text
    // to digits alone: a sign, a space after the number or an exponent is refused. A leading zero
    // is allowed and read as decimal, "08" being 8, and "99999999999", too big for a 32-bit int,
    // must be refused and not wrapped into range.
    const struct {
        const char* text;
        int samples;  // 0 where refused
    } cases[] = {
        {"0", 0},    {"1", 1},   {"8", 8},    {"100", 100}, {"101", 0}, {"-1", 0},
        {"", 0},     {"+8", 0},  {"8 ", 0},   {"08", 8},    {"1e2", 0}, {"99999999999", 0},
    };
    // The quotes in the message make an empty text, or the space at the end of "8 ", visible when
    // a row fails.
    for (const auto& c : cases)
        EXPECT_EQ(parse_samples(c.text), c.samples) << "'" << c.text << "'";
}

}  // namespace

}  // namespace kronlog
