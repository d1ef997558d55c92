// The command line against faulty files: temporaries a killed mark left behind, a mark brought
// back that is in use already or that no mark file could hold, a log that refuses its line, a
// read-only setup, and a kill between the write of a mark where it stands and its cut.
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kronlog_fixture.hpp"
#include "ntp_responder.hpp"

namespace kronlog::e2e {
namespace {

const std::string state =
    " boot=e2e-boot-0 rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40";

std::string mark_line(const std::string& seven, long long utc) {
    return "mark mark=" + seven + " utc=" + std::to_string(utc) + ".000000000" + state + "\r\n";
}

const std::string first_mark = "12 0 0 0\r\n3 1 1990";
const std::string second_mark = "8 30 0 0\r\n4 10 1990";
const std::string two_marks =
    mark_line("12,0,0,0,3,1,1990", 636292800) + mark_line("8,30,0,0,4,10,1990", 639729000);

// Whether text is a mark as kronlog reads one: seven numbers in range, anything after them.
bool holds_mark(const std::string& text) {
    std::istringstream in(text);
    long v[7];
    for (long& x : v)
        if (!(in >> x))
            return false;
    const long lo[7] = {0, 0, 0, 0, 1, 1, 1};
    const long hi[7] = {23, 59, 59, 99, 12, 31, 9999};
    for (int i = 0; i < 7; ++i)
        if (v[i] < lo[i] || v[i] > hi[i])
            return false;
    return true;
}

const char* const as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

class files_test : public kronlog_test {
protected:
    // Runs kronlog with args in the pane; its status, and its standard output in out.
    int run(const std::vector<std::string>& args, std::string& out, const std::string& prefix = "") {
        const int r = start({.redirect = ">" + root_path("out"), .prefix = prefix, .args = args});
        const auto status = wait_exit(r);
        out = read_file(root_path("out"));
        err = stderr_of(r);
        return status.value_or(-1);
    }

    void age(const std::string& name, int seconds) {
        const timespec then{std::time(nullptr) - seconds, 0};
        const timespec times[2] = {then, then};
        ASSERT_EQ(::utimensat(AT_FDCWD, work_path(name).c_str(), times, 0), 0);
    }

    std::string err;
};

// Each command, the failing ones too, removes the temporary file a mark killed more than a
// minute ago left, and leaves one that a mark under way may still be writing.
TEST_F(files_test, every_command_removes_stale_temporaries) {
    const std::vector<std::vector<std::string>> commands = {
        {"--mark"},        {"--ntp", "127.0.0.1:1"},   {"--history"},
        {"--history", "--all"}, {"--exclude", "636292800.000000000"},
        {"--include", "636292800.000000000"}, {"--restore-mark", "1"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        // The pane's shell stays in the directory: only what is in it goes.
        for (const auto& e : std::filesystem::directory_iterator(work_))
            std::filesystem::remove_all(e.path());
        write_file(work_path("kronlog.dat.Ab12Cd"), "1 2 3");
        write_file(work_path("kronlog.dat~.Xy98Zw"), "1 2 3");
        write_file(work_path("kronlog.dat.Fresh1"), "1 2 3");
        age("kronlog.dat.Ab12Cd", 120);
        age("kronlog.dat~.Xy98Zw", 120);
        std::string out;
        run(args, out);
        EXPECT_FALSE(exists(work_path("kronlog.dat.Ab12Cd"))) << err;
        EXPECT_FALSE(exists(work_path("kronlog.dat~.Xy98Zw")));
        EXPECT_TRUE(exists(work_path("kronlog.dat.Fresh1")));
    }
}

// The mark in use brought back changes nothing: kronlog.dat~ keeps the mark before it.
TEST_F(files_test, restoring_the_mark_in_use_changes_nothing) {
    write_file(work_path("kronlog.log"), two_marks);
    write_file(work_path("kronlog.dat"), second_mark);
    write_file(work_path("kronlog.dat~"), first_mark);
    std::string out;
    EXPECT_EQ(run({"--restore-mark", "2"}, out), 0) << err;
    EXPECT_EQ(out, "Mark 2, 4-10-1990 08:30:00.00, is the mark in use already: nothing was "
                   "changed.\n");
    EXPECT_EQ(read_file(work_path("kronlog.dat")), second_mark);
    EXPECT_EQ(read_file(work_path("kronlog.dat~")), first_mark);
    EXPECT_EQ(read_file(work_path("kronlog.log")), two_marks);
}

// A mark line edited by hand into one no mark file can hold is refused, and nothing is written.
TEST_F(files_test, restore_refuses_a_mark_no_mark_file_can_hold) {
    for (const char* seven : {"24,0,0,0,3,1,1990", "12,0,0,0,3,1,10000", "12,60,0,0,3,1,1990",
                              "12,0,0,100,3,1,1990", "12,0,0,0,13,1,1990", "12,0,0,0,3,0,1990"}) {
        SCOPED_TRACE(seven);
        const std::string log = mark_line(seven, 636292800);
        write_file(work_path("kronlog.log"), log);
        write_file(work_path("kronlog.dat"), second_mark);
        std::string out;
        EXPECT_EQ(run({"--restore-mark", "1"}, out), 1);
        EXPECT_EQ(err, "kronlog: mark 1 of kronlog.log is no mark a mark file can hold.\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(read_file(work_path("kronlog.dat")), second_mark);
        EXPECT_FALSE(exists(work_path("kronlog.dat~")));
        EXPECT_EQ(read_file(work_path("kronlog.log")), log);
    }
}

// A log the user may read but not write: the mark is brought back, but the command fails, as
// --mark does in the same state.
TEST_F(files_test, restore_fails_when_the_log_refuses_its_line) {
    write_file(work_path("kronlog.log"), two_marks);
    write_file(work_path("kronlog.dat"), second_mark);
    ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
    std::string out;
    EXPECT_EQ(run({"--restore-mark", "1"}, out, as_nobody), 1);
    EXPECT_EQ(err, "kronlog: cannot write kronlog.log: Permission denied.\n");
    EXPECT_EQ(read_file(work_path("kronlog.dat")), first_mark);
    EXPECT_EQ(read_file(work_path("kronlog.dat~")), second_mark);
    EXPECT_EQ(read_file(work_path("kronlog.log")), two_marks);
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
}

// A directory and files that belong to another user: every command that writes fails with exit
// 1 and says why, claims nothing on its standard output, and leaves every file as it was. A
// measurement against a server prints what it found, and says that the log did not take it.
TEST_F(files_test, a_read_only_setup_fails_every_command_that_writes) {
    const std::string log = two_marks +
                            "measure mark=8,30,0,0,4,10,1990 source=key "
                            "reference=12,0,0,0,5,1,1990 reading=641563200.000000000 "
                            "clock=12,0,1,0,5,1,1990 ahead=1.00 elapsed=1834200.00 ppm=- bound=- "
                            "act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
                            state + "\r\n" +
                            "measure mark=8,30,0,0,4,10,1990 source=key "
                            "reference=12,0,0,0,5,2,1990 reading=641649600.000000000 "
                            "clock=12,0,1,0,5,2,1990 ahead=1.00 elapsed=1920600.00 ppm=- bound=- "
                            "act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
                            state + "\r\nexclude id=641649600.000000000\r\n";
    write_file(work_path("kronlog.log"), log);
    write_file(work_path("kronlog.dat"), second_mark);
    test::responder_options o;
    o.real_clock = true;
    o.ahead_ns = 2'000'000'000;
    const test::ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    const struct {
        std::vector<std::string> args;
        const char* says;
        std::string out_holds = "";  // "": nothing on standard output
    } cases[] = {
        {{"--ntp", responder.server(), "--samples", "1"},
         "kronlog: cannot write kronlog.log: Permission denied.\n",
         " s behind " + responder.server() + ", +- "},
        {{"--mark"},
         "kronlog: not marked: the old mark cannot be kept as kronlog.dat~ (Permission denied).\n"},
        {{"--exclude", "641563200.000000000"},
         "kronlog: cannot write kronlog.log: Permission denied.\n"},
        {{"--include", "641649600.000000000"},
         "kronlog: cannot write kronlog.log: Permission denied.\n"},
        {{"--restore-mark", "1"},
         "kronlog: mark 1 not restored; the mark there cannot be kept as kronlog.dat~: "
         "Permission denied.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::string out;
        EXPECT_EQ(run(c.args, out, as_nobody), 1);
        EXPECT_EQ(err, c.says);
        if (!c.out_holds.empty())
            EXPECT_TRUE(out.starts_with("The clock is ") &&
                        out.find(c.out_holds) != std::string::npos)
                << out;
        else
            EXPECT_EQ(out, "");
        EXPECT_EQ(read_file(work_path("kronlog.dat")), second_mark);
        EXPECT_EQ(read_file(work_path("kronlog.log")), log);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

// In a directory that takes no new file, the mark and its backup are rewritten where they stand.
// Killed between the write and the cut of either, each file still holds a whole mark, and
// kronlog.dat~ the old one once it has been cut.
TEST_F(files_test, a_kill_between_the_rewrite_and_its_cut_leaves_whole_marks) {
    if (!exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    // Longer than any new mark, with a tail the reader passes over, so that a new mark written
    // over it leaves digits of the tail straight after its year until they are cut.
    const std::string old_mark = "1 2 3 4\r\n5 6 1990 " + std::string(25, '7');
    for (const int when : {1, 2}) {
        SCOPED_TRACE("killed at ftruncate " + std::to_string(when));
        ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
        write_file(work_path("kronlog.dat"), old_mark);
        write_file(work_path("kronlog.dat~"), "");
        ASSERT_EQ(::chmod(work_.c_str(), 0555), 0);
        std::string out;
        const int status =
            run({"--mark"}, out,
                "setpriv --bounding-set=-dac_override,-dac_read_search,-fowner strace -f -qq "
                "-o /dev/null -e inject=ftruncate:signal=KILL:when=" + std::to_string(when));
        EXPECT_EQ(status, 128 + SIGKILL) << err;
        const std::string mark = read_file(work_path("kronlog.dat"));
        const std::string backup = read_file(work_path("kronlog.dat~"));
        EXPECT_TRUE(holds_mark(mark)) << mark;
        EXPECT_TRUE(holds_mark(backup)) << backup;
        EXPECT_EQ(backup, old_mark);
        if (when == 2) {
            EXPECT_FALSE(mark.starts_with("1 2 3 4\r\n")) << "the new mark was written";
        }
    }
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
}

}  // namespace
}  // namespace kronlog::e2e
