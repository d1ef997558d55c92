// The log on a real file system: appending, what is refused in its place, a line cut short by
// a failed write, and reading without waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/logfile.hpp"
#include "platform/log_io.hpp"
#include "platform/mark_io.hpp"
#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

namespace fs = std::filesystem;
using namespace test;

const clock_state state{"189af3ad-b327-4285-ab77-24da558ce6a5", 5, 0, 10000, 0, 100, 0x40, false};
constexpr mark_record the_mark{14, 5, 9, 37, 7, 3, 1990};

// What the log reader hands out of the log, read whole or from its last tail bytes.
struct lines_read {
    log_scan scan;
    std::vector<std::string> lines;
};

lines_read read_lines(std::size_t tail = 0) {
    lines_read r{};
    log_reader reader(log_file_name, tail);
    for (std::string_view line; reader.next(line);)
        r.lines.emplace_back(line);
    r.scan = reader.status();
    return r;
}

class CoreLogDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        previous_umask = ::umask(022);
        fake_clock::reset();
    }
    void TearDown() override { ::umask(previous_umask); }

    temp_cwd dir{"kronlog-unit-log"};
    mode_t previous_umask = 022;
};

TEST_F(CoreLogDisk, AppendsWholeLinesEndedByCrLf) {
    ASSERT_EQ(append_log_line(log_file_name, "one"), 0);
    ASSERT_EQ(append_log_line(log_file_name, "two"), 0);
    EXPECT_EQ(file_text(log_file_name), "one\r\ntwo\r\n");
}

TEST_F(CoreLogDisk, NewLogModeFollowsTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{027}}) {
        fs::remove(log_file_name);
        ::umask(mask);
        ASSERT_EQ(append_log_line(log_file_name, "x"), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(log_file_name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

TEST_F(CoreLogDisk, NeverWritesNorReadsThroughASymbolicLink) {
    write_file("elsewhere", "keep\n");
    fs::create_symlink("elsewhere", log_file_name);
    EXPECT_EQ(append_log_line(log_file_name, "x"), ELOOP);
    EXPECT_EQ(file_text("elsewhere"), "keep\n");
    const lines_read r = read_lines();
    EXPECT_EQ(r.scan.status, log_status::unreadable);
    EXPECT_EQ(r.scan.error, ELOOP);
    EXPECT_TRUE(r.lines.empty());
    fs::remove(log_file_name);
    fs::create_symlink("nowhere", log_file_name);
    EXPECT_EQ(append_log_line(log_file_name, "x"), ELOOP);
    EXPECT_FALSE(fs::exists("nowhere")) << "a dangling link must not create its target";
}

TEST_F(CoreLogDisk, RefusesWhatIsNotARegularFileWithoutWaiting) {
    // A FIFO nobody reads would hold an ordinary open for writing for ever.
    alarm(10);
    ASSERT_EQ(::mkfifo(log_file_name, 0644), 0);
    EXPECT_NE(append_log_line(log_file_name, "x"), 0);
    EXPECT_EQ(read_lines().scan.status, log_status::unreadable);
    alarm(0);
    fs::remove(log_file_name);
    fs::create_directory(log_file_name);
    EXPECT_EQ(append_log_line(log_file_name, "x"), EISDIR);
    EXPECT_EQ(read_lines().scan.status, log_status::unreadable);
}

// A FIFO that someone reads would take the line, and the reader would have it; and reading the
// log from it would take what a writer put in.
TEST_F(CoreLogDisk, AFifoWithAReaderIsNeitherWrittenNorRead) {
    ASSERT_EQ(::mkfifo(log_file_name, 0666), 0);
    const int reader = ::open(log_file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = ::open(log_file_name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(append_log_line(log_file_name, "x"), EINVAL);
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the line went into the FIFO";
    ASSERT_EQ(::write(writer, "mark\r\n", 6), 6);
    const lines_read r = read_lines();
    EXPECT_EQ(r.scan.status, log_status::unreadable);
    EXPECT_TRUE(r.lines.empty());
    ::close(writer);
    ::close(reader);
}

// A log the user may write but not read (mode 0222, say) still takes the line, though how its
// last line ends cannot be seen.
TEST_F(CoreLogDisk, ALogThatMayOnlyBeWrittenIsWritten) {
    write_file(log_file_name, "old\r\n");
    ASSERT_EQ(::chmod(log_file_name, 0222), 0);
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        ::_exit(append_log_line(log_file_name, "new") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not drop root";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write-only log was refused";
    EXPECT_EQ(file_text(log_file_name), "old\r\nnew\r\n");
}

// The line goes in whole or not at all: a write that fails after placing part of it (a disk that
// fills, a file size limit) leaves the file exactly as it was, and the next line follows the
// last whole one.
TEST_F(CoreLogDisk, AWriteThatFailsPartWayLeavesTheLogAsItWas) {
    const std::string line = format_mark_line(the_mark, {647013909, 0}, state);
    const struct {
        const char* what;
        int error;
        std::function<void()> fault;  // run in a child process that then appends
    } cases[] = {
        {"a file size limit", EFBIG,
         [] {
             // Without this the kernel ends the process instead of failing the write.
             ::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{30, 30};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         }},
        {"a disk that fills in the middle of the line", ENOSPC,
         [] { faults().short_write = 40; }},
        {"a disk that takes nothing", ENOSPC, [] { faults().short_write = 0; }},
        {"a disk that fails", EIO,
         [] {
             faults().short_write = 1;
             faults().write_error = EIO;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(log_file_name, "old\r\n");
        const pid_t pid = ::fork();
        if (pid == 0) {
            c.fault();
            ::_exit(append_log_line(log_file_name, line) == c.error ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not the error expected";
        EXPECT_EQ(file_text(log_file_name), "old\r\n");

        ASSERT_EQ(append_log_line(log_file_name, line), 0);
        EXPECT_EQ(file_text(log_file_name), "old\r\n" + line + "\r\n");
    }
}

// A line a crash cut short (no ftruncate could run) does not swallow the next one.
TEST_F(CoreLogDisk, ALastLineLeftWithoutItsBreakIsEndedFirst) {
    const std::string line = format_mark_line(the_mark, {647013909, 0}, state);
    write_file(log_file_name, "old\r\n" + line.substr(0, 25));
    ASSERT_EQ(append_log_line(log_file_name, line), 0);
    EXPECT_EQ(file_text(log_file_name), "old\r\n" + line.substr(0, 25) + "\r\n" + line + "\r\n");
    ASSERT_EQ(read_lines().scan.status, log_status::ok);
    const auto s = find_logged_mark(the_mark);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state.boot, state.boot);
}

// A log made now is on the disk with its name: the directory is flushed after the file, and only
// when the file was created.
TEST_F(CoreLogDisk, TheDirectoryIsFlushedAfterTheLogIsCreated) {
    file_faults_scope scope;
    scope->recording = true;
    ASSERT_EQ(append_log_line(log_file_name, "one"), 0);
    EXPECT_EQ(scope->calls, (std::vector<std::string>{"fsync file", "fsync directory"}));
    scope->calls.clear();
    ASSERT_EQ(append_log_line(log_file_name, "two"), 0);
    EXPECT_EQ(scope->calls, std::vector<std::string>{"fsync file"});
    EXPECT_EQ(file_text(log_file_name), "one\r\ntwo\r\n");
}

TEST_F(CoreLogDisk, ReadsTheLogOrSaysItIsMissing) {
    EXPECT_EQ(read_lines().scan.status, log_status::missing);
    EXPECT_FALSE(find_logged_mark(the_mark));
    write_file(log_file_name, "a\r\nb\r\n");
    const lines_read r = read_lines();
    EXPECT_EQ(r.scan.status, log_status::ok);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b"}));
}

std::string mark_line(const mark_record& m, long tick) {
    clock_state s = state;
    s.tick = tick;
    return format_mark_line(m, {647013909, 0}, s);
}

TEST_F(CoreLogDisk, TheLastLineOfTheMarkInForceCounts) {
    const mark_record other{14, 5, 9, 38, 7, 3, 1990};  // a hundredth later
    write_file(log_file_name, mark_line(the_mark, 9000) + "\r\n" +
                                  "measure mark=14,5,9,37,7,3,1990 tick=1\r\n" +
                            mark_line(the_mark, 9001) + "\n" +                // LF alone
                            "garbage \x01\xff\r\n" +
                            mark_line(the_mark, 9002).substr(0, 40) + "\r\n" +  // cut short
                            mark_line(other, 9003) + "\r\n" + "\r\n" +
                            mark_line(the_mark, 9004) + "\r\n" +
                            mark_line(other, 9005));  // the last line may lack its line break
    const auto s = find_logged_mark(the_mark);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state.tick, 9004);
    const auto o = find_logged_mark(other);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->state.tick, 9005);
    EXPECT_FALSE(find_logged_mark({14, 5, 9, 37, 7, 3, 1991}));
    write_file(log_file_name, "");
    EXPECT_FALSE(find_logged_mark(the_mark));
}

// A log that fails part-way gives no line of the mark, though one came before the failure: the
// line in force may lie in the part that could not be read.
TEST_F(CoreLogDisk, ALogThatFailsPartWayGivesNoLineOfTheMark) {
    const std::string first = mark_line(the_mark, 9000) + "\r\n";
    write_file(log_file_name, first + "measure mark=14,5,9,37,7,3,1990 tick=1\r\n" +
                                  mark_line(the_mark, 9001) + "\r\n");
    file_faults_scope scope;
    scope->read_error_in = log_file_name;
    scope->read_error_at = static_cast<long>(first.size()) + 10;
    EXPECT_FALSE(find_logged_mark(the_mark));
    scope->read_error_in.clear();
    const auto s = find_logged_mark(the_mark);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state.tick, 9001);
}

TEST_F(CoreLogDisk, AHugeLogIsReadFromItsLastLines) {
    const std::string first = format_mark_line(the_mark, {1, 0}, state);
    clock_state later = state;
    later.tick = 9999;
    const std::string last = format_mark_line(the_mark, {2, 0}, later);
    std::string text = first + "\r\n";
    const std::string filler(99, 'f');
    while (text.size() < log_read_limit + 1000)
        text += filler + "\r\n";
    text += last + "\r\n";
    write_file(log_file_name, text);

    const lines_read r = read_lines(log_read_limit);
    ASSERT_EQ(r.scan.status, log_status::ok);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_LE(r.lines.size() * (filler.size() + 2), log_read_limit);
    EXPECT_EQ(r.lines.front(), filler) << "it starts at a whole line";
    EXPECT_EQ(r.lines.back(), last);
    const auto s = find_logged_mark(the_mark);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state.tick, 9999);
}

// The mark's line names the mark as the mark file holds it, with the clock's state at the mark.
TEST_F(CoreLogDisk, MarkLogsTheMarkAsTheMarkFileHoldsIt) {
    fake_clock::reset(647013909, 375000000);
    fake_clock::rt_boot = 5;
    const mark_outcome m = mark();
    ASSERT_EQ(m.error, 0);
    ASSERT_EQ(m.logged, 0);
    EXPECT_EQ(file_text(mark_file_name), "14 5 9 37\r\n7 3 1990");
    EXPECT_EQ(file_text(log_file_name),
              "mark mark=14,5,9,37,7,3,1990 utc=647013909.375000000 "
              "boot=5e2a6c1e-0000-4000-8000-00000000f00d rt-boot=5 boot-mono=0 tick=10000 "
              "freq=0 hz=100 status=0x40\r\n");
    const auto s = find_logged_mark(the_mark);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state.rt_boot, 5);
}

// A line whose figures its reader would not take back is refused before the log is touched, so
// that the measurement is told as not logged rather than vanishing from every fit later.
TEST_F(CoreLogDisk, ALineThatWouldNotReadBackIsRefused) {
    const std::string before = format_mark_line(the_mark, {5, 0}, state) + "\r\n";
    write_file("kronlog.log", before);
    network_measurement n{};
    n.mark = the_mark;
    n.host = "a.example";
    n.server = "127.0.0.1:123";
    n.at = {6, 0};
    n.reference = {14, 5, 9, 0, 7, 3, 1990};
    n.state = state;
    for (const double error : {1.7e38, 2e12}) {
        n.error = error;
        EXPECT_EQ(append_log_line("kronlog.log", format_network_measure_line(n)), EOVERFLOW)
            << error;
    }
    n.error = 0.001;
    n.ahead = 3e12;
    EXPECT_EQ(append_log_line("kronlog.log", format_network_measure_line(n)), EOVERFLOW);
    EXPECT_EQ(file_text("kronlog.log"), before);
    n.ahead = 0.5;
    EXPECT_EQ(append_log_line("kronlog.log", format_network_measure_line(n)), 0);
}

// The reader hands out a line of at most log_line_most bytes with its CR: one that fits is
// written and read back, one a byte longer is refused before the log is touched, as a server's
// huge name makes it.
TEST_F(CoreLogDisk, ALineLongerThanTheReaderTakesIsRefused) {
    const std::string before = format_mark_line(the_mark, {5, 0}, state) + "\r\n";
    write_file(log_file_name, before);
    const std::string longest = "note " + std::string(log_line_most - 1 - 5, 'x');
    EXPECT_EQ(append_log_line(log_file_name, longest + "y"), EMSGSIZE);
    EXPECT_EQ(file_text(log_file_name), before);
    network_measurement n{};
    n.mark = the_mark;
    n.host = std::string(66000, 'h');
    n.server = "127.0.0.1:123";
    n.at = {6, 0};
    n.reference = {14, 5, 9, 0, 7, 3, 1990};
    n.state = state;
    EXPECT_EQ(append_log_line(log_file_name, format_network_measure_line(n)), EMSGSIZE);
    EXPECT_EQ(file_text(log_file_name), before);
    ASSERT_EQ(append_log_line(log_file_name, longest), 0);
    const lines_read r = read_lines();
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], longest);
}

}  // namespace
}  // namespace kronlog
