// The command-line modes on a disk that fails: a flush that fails, a bad block in the middle of
// the log or the mark file. Each says what failed and exits 1; the mark in use is kept, or kept
// as kronlog.dat~ where the new one was written, and nothing comes into the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cli/history.hpp"
#include "cli/ntp.hpp"
#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "ntp_responder.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

const std::string state =
    " boot=5e2a6c1e-0000-4000-8000-00000000f00d rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 "
    "status=0x40";
const std::string old_mark = "8 30 0 0\r\n4 10 1990";
// The second mark is the one in kronlog.dat, and the first is what --restore-mark 1 brings back.
// The measurement's reading, 641563200.000000000, is the id that exclude_cmd names, so that
// command has something to find.
const std::string log_before =
    "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state + "\r\n" +
    "mark mark=8,30,0,0,4,10,1990 utc=639729000.000000000" + state + "\r\n" +
    "measure mark=8,30,0,0,4,10,1990 source=key reference=12,0,0,0,5,1,1990 "
    "reading=641563200.000000000 clock=12,0,1,0,5,1,1990 ahead=1.00 elapsed=1834200.00 ppm=- "
    "bound=- act=- acd=- acm=- correction=- checks=none step=0 slept=0 sync=no" +
    state + "\r\n";

class CliFileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // Noon on 5-10-1990 is the moment a new mark gets, and so the text of marked_now.
        fake_clock::reset(utc(1990, 5, 10, 12, 0, 0));
    }
    void TearDown() override { fake_clock::reset(); }

    temp_cwd dir_{"kronlog-cli-faults"};
};

using command = std::function<int(const std::string& server, std::FILE* out, std::FILE* err)>;

// The commands are wrapped to one signature so that a single loop can run them; those that ask no
// server ignore the first argument.
const command mark_cmd = [](const std::string&, std::FILE* out, std::FILE* err) {
    return mark_command("", 1, out, err);
};
const command mark_ntp_cmd = [](const std::string& server, std::FILE* out, std::FILE* err) {
    return mark_command(server, 1, out, err);
};
const command ntp_cmd = [](const std::string& server, std::FILE* out, std::FILE* err) {
    return measure_command(server, 1, out, err, "");
};
const command history_cmd = [](const std::string&, std::FILE* out, std::FILE* err) {
    return print_history({false, false, false, ""}, out, err);
};
// The first flag is --all, which prints the marks before the one in use as well.
const command history_all_cmd = [](const std::string&, std::FILE* out, std::FILE* err) {
    return print_history({true, false, false, ""}, out, err);
};
const command exclude_cmd = [](const std::string&, std::FILE* out, std::FILE* err) {
    return change_exclusions({"641563200.000000000"}, true, out, err);
};
// Marks are numbered from 1 in the order of the log, so this is the mark of 3-1-1990, not the one
// in use.
const command restore_cmd = [](const std::string&, std::FILE* out, std::FILE* err) {
    return restore_mark("1", out, err);
};

// With no file named, the flush of the backup, the first file written, fails too, so the command
// stops before the mark is touched.
void flushes_fail(file_faults& f) { f.fsync_error = EIO; }
// Narrowed to the log, the fault lets the mark and its backup through and strikes the step after
// them.
void log_flushes_fail(file_faults& f) {
    f.fsync_error = EIO;
    f.fsync_error_in = "kronlog.log";
}
// The file's contents are flushed, but not the directory entry that gives it its name. The backup
// is therefore already in place when the failure is seen.
void directory_flushes_fail(file_faults& f) { f.fsync_directory_error = EIO; }
// Half the log is read before the error, so a command that took the first part for the whole would
// show it by its output or status.
void log_fails_midway(file_faults& f) {
    f.read_error_in = "kronlog.log";
    f.read_error_at = static_cast<long>(log_before.size() / 2);
}
// The error comes after "8 30 ", inside the first line, so the mark is begun but not complete.
void mark_file_fails_midway(file_faults& f) {
    f.read_error_in = "kronlog.dat";
    f.read_error_at = 5;
}

// One row is a command, the fault it meets and what must be left behind. The last two fields
// default to the old mark and no backup, the state after a command that stopped before writing.
struct fault_case {
    const char* what;
    command run;
    void (*fault)(file_faults&);
    // Compared whole. The word SERVER stands for the responder's address, which is known only when
    // the test runs.
    const char* err;
    const char* out_begins;  // what standard output begins with; "" for nothing at all
    // What kronlog.dat and kronlog.dat~ hold after: nullptr for the old mark and for no
    // kronlog.dat~ at all.
    const char* mark = nullptr;
    const char* backup = nullptr;
};

// The mark made at the fake clock's time, and below it the first mark of log_before, each as
// kronlog.dat holds it.
const char* const marked_now = "12 0 0 0\r\n5 10 1990";
const char* const first_mark = "12 0 0 0\r\n3 1 1990";

// The expected files follow the order of the work: backup, its name, the new mark, then the log. A
// failure at the backup leaves the old mark in use; one at the log comes too late to stop the
// mark, which stands with its backup while the command still exits 1. --restore-mark reads the log
// first to find its mark, so there a bad block in the log leaves kronlog.dat alone.
TEST_F(CliFileFaults, AFailingDiskIsToldAndNothingIsLogged) {
    const fault_case cases[] = {
        {"--mark, its backup not flushed", mark_cmd, flushes_fail,
         "kronlog: not marked: the old mark cannot be kept as kronlog.dat~ (Input/output "
         "error).\n",
         ""},
        {"--mark, the backup's name not flushed", mark_cmd, directory_flushes_fail,
         "kronlog: not marked: the old mark cannot be kept as kronlog.dat~ (Input/output "
         "error).\n",
         "", nullptr, old_mark.c_str()},
        {"--mark, the log failing midway", mark_cmd, log_fails_midway,
         "kronlog: cannot write kronlog.log: Input/output error: the checks will be "
         "unavailable.\n",
         "Marked 5-10-1990 12:00:00.00; the old mark is kept as kronlog.dat~.\n", marked_now, old_mark.c_str()},
        {"--mark, the log not flushed", mark_cmd, log_flushes_fail,
         "kronlog: cannot write kronlog.log: Input/output error: the checks will be "
         "unavailable.\n",
         "Marked 5-10-1990 12:00:00.00; the old mark is kept as kronlog.dat~.\n", marked_now, old_mark.c_str()},
        {"--mark, the mark file failing midway", mark_cmd, mark_file_fails_midway,
         "kronlog: not marked: kronlog.dat cannot be read to keep its mark (Input/output "
         "error).\n",
         ""},
        {"--mark --ntp, the log not flushed", mark_ntp_cmd, log_flushes_fail,
         "kronlog: cannot write kronlog.log: Input/output error: the checks will be unavailable "
         "and the offset at the mark is lost.\n",
         "Marked 5-10-1990 12:00:00.00; the clock is 2.5000 s ", marked_now, old_mark.c_str()},
        {"--ntp, the log not flushed", ntp_cmd, log_flushes_fail,
         "kronlog: cannot write kronlog.log: Input/output error.\n", "The clock is 2.5000 s "},
        {"--ntp, the log failing midway", ntp_cmd, log_fails_midway,
         "kronlog: cannot read kronlog.log: Input/output error.\n", ""},
        {"--ntp, the mark file failing midway", ntp_cmd, mark_file_fails_midway,
         "kronlog: SERVER: cannot read kronlog.dat: Input/output error.\n", ""},
        {"--history, the log failing midway", history_cmd, log_fails_midway,
         "kronlog: cannot read kronlog.log: Input/output error.\n", ""},
        {"--history, the mark file failing midway", history_cmd, mark_file_fails_midway,
         "kronlog: cannot read kronlog.dat: Input/output error.\n", ""},
        {"--history --all, the log failing midway", history_all_cmd, log_fails_midway,
         "kronlog: cannot read kronlog.log: Input/output error.\n", ""},
        {"--exclude, the log not flushed", exclude_cmd, log_flushes_fail,
         "kronlog: cannot write kronlog.log: Input/output error.\n", ""},
        {"--exclude, the log failing midway", exclude_cmd, log_fails_midway,
         "kronlog: cannot read kronlog.log: Input/output error.\n", ""},
        {"--restore-mark, the backup not flushed", restore_cmd, flushes_fail,
         "kronlog: mark 1 not restored; the mark there cannot be kept as kronlog.dat~: "
         "Input/output error.\n",
         ""},
        {"--restore-mark, the log not flushed", restore_cmd, log_flushes_fail,
         "kronlog: cannot write kronlog.log: Input/output error.\n",
         "Restored mark 1, ", first_mark, old_mark.c_str()},
        {"--restore-mark, the log failing midway", restore_cmd, log_fails_midway,
         "kronlog: cannot read kronlog.log: Input/output error.\n", ""},
    };
    // The server 2.5 s ahead of the fake clock.
    responder_options o;
    // The server's time is taken from the fake clock, so the offset is 2.5 s whatever the real
    // time is.
    o.base = fake_clock::now;
    o.ahead_ns = 2'500'000'000;
    const ntp_responder responder(o);
    ASSERT_TRUE(responder.ok());
    const std::string server = responder.server();
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A backup left by the case before would break the check that none was made. Removing a
        // file that is not there is no error.
        std::filesystem::remove("kronlog.dat~");
        write_file("kronlog.dat", old_mark);
        write_file("kronlog.log", log_before);
        // The pointers own the streams, which are closed at the end of each round, also when an
        // assertion leaves the test early.
        const std::unique_ptr<std::FILE, file_closer> out(std::tmpfile());
        const std::unique_ptr<std::FILE, file_closer> err(std::tmpfile());
        ASSERT_TRUE(out && err);
        // No command is expected to return -1, so a status that was never set cannot pass for a
        // result.
        int status = -1;
        {
            // The faults must end with this block: the checks below read kronlog.log and
            // kronlog.dat themselves and would meet the same bad block.
            file_faults_scope scope;
            c.fault(faults());
            status = c.run(server, out.get(), err.get());
        }
        std::string said = c.err;
        // Most messages have no SERVER and stay as they are; 6 is the length of the word.
        if (const auto at = said.find("SERVER"); at != std::string::npos)
            said.replace(at, 6, server);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(text_of(err.get()), said);
        const std::string printed = text_of(out.get());
        // Every text starts with "", so an empty expectation needs a comparison of its own to
        // prove that nothing was printed.
        if (*c.out_begins == '\0')
            EXPECT_EQ(printed, "");
        else
            EXPECT_TRUE(printed.starts_with(c.out_begins)) << printed;
        // This holds for a failed flush too, where the new line may already have been written: it
        // must be gone again, not left in the log half kept.
        EXPECT_EQ(file_text("kronlog.log"), log_before);
        EXPECT_EQ(file_text("kronlog.dat"), c.mark ? c.mark : old_mark);
        if (c.backup)
            EXPECT_EQ(file_text("kronlog.dat~"), c.backup);
        else
            EXPECT_FALSE(std::filesystem::exists("kronlog.dat~"));
        // Nothing but the mark, its backup and the log: no temporary file is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                                std::filesystem::directory_iterator()),
                  c.backup ? 3 : 2);
    }
}

}  // namespace
}  // namespace kronlog
