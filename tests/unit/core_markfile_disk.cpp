// The mark file on a real file system: reading it back, marking with a fake clock, and writes
// that fail, each of which must leave the previous mark exactly as it was and no stray file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/markfile.hpp"
#include "platform/mark_io.hpp"
#include "platform/replace_file.hpp"
#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string old_mark = "14 5 9 37\r\n7 3 1990";
const std::string new_mark = "0 0 0 0\r\n1 1 2000";

// Gives up root's power to ignore permission bits, as a user without rights would run kronlog.
// 0 or the errno of the step that failed.
int drop_root() {
    if (::geteuid() != 0)
        return 0;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return errno;
    return 0;
}

// Runs body in a child process, so that dropped rights and lowered limits end with it, and
// returns the two numbers it reported; nothing if it died before reporting.
template <class Body>
std::optional<std::array<int, 2>> in_child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::array<int, 2> r = body();
        const ssize_t n = ::write(fds[1], r.data(), sizeof r);
        ::_exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    std::array<int, 2> r{};
    ssize_t got = pid < 0 ? -1 : ::read(fds[0], r.data(), sizeof r);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return r;
}

// Each test runs in a fresh empty directory of its own, the clock reading UTC.
class CoreMarkDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        previous_umask = ::umask(022);
        fake_clock::reset();
    }

    void TearDown() override { ::umask(previous_umask); }

    // The names in the test's directory.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        return names;
    }

    temp_cwd dir{"kronlog-unit"};
    tz_scope zone{"UTC"};
    mode_t previous_umask = 022;
};

TEST_F(CoreMarkDisk, ReadMarkWithoutAFileIsMissing) {
    EXPECT_EQ(read_mark().status, mark_status::missing);
}

// A link is never followed, wherever it leads: kronlog runs as root in shared directories, and a
// planted link must not make it measure against, or copy, a file it was never given.
TEST_F(CoreMarkDisk, ReadMarkNeverFollowsASymbolicLink) {
    write_file("elsewhere", old_mark);
    for (const char* target : {"elsewhere", "nowhere.dat", "/dev/zero"}) {
        SCOPED_TRACE(target);
        fs::remove(mark_file_name);
        fs::create_symlink(target, mark_file_name);
        const mark_read r = read_mark();
        EXPECT_EQ(r.status, mark_status::unreadable);
        EXPECT_EQ(r.error, ELOOP);
    }
}

TEST_F(CoreMarkDisk, ReadMarkReadsTheMark) {
    write_file(mark_file_name, old_mark);
    const mark_read r = read_mark();
    ASSERT_EQ(r.status, mark_status::ok);
    EXPECT_EQ(r.mark.th0, 14);
    EXPECT_EQ(r.mark.tm0, 5);
    EXPECT_EQ(r.mark.ts0, 9);
    EXPECT_EQ(r.mark.ths0, 37);
    EXPECT_EQ(r.mark.tmo0, 7);
    EXPECT_EQ(r.mark.td0, 3);
    EXPECT_EQ(r.mark.ty0, 1990);
}

TEST_F(CoreMarkDisk, ReadMarkOfADamagedFileIsDamaged) {
    for (const std::string bytes :
         {"", "14 5 9 37\r\n7 3", "24 5 9 37\r\n7 3 1990", "\x7f" "ELF\2\1\1"}) {
        write_file(mark_file_name, bytes);
        EXPECT_EQ(read_mark().status, mark_status::damaged) << bytes;
    }
}

TEST_F(CoreMarkDisk, ReadMarkOfAFileThatWillNotOpenIsUnreadable) {
    write_file(mark_file_name, old_mark);
    fs::permissions(mark_file_name, fs::perms::none);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const auto r = in_child([] {
        if (const int err = drop_root())
            return std::array<int, 2>{-1, err};
        const mark_read m = read_mark();
        return std::array<int, 2>{static_cast<int>(m.status), m.error};
    });
    ASSERT_TRUE(r);
    ASSERT_NE((*r)[0], -1) << "could not drop root: " << std::strerror((*r)[1]);
    EXPECT_EQ((*r)[0], static_cast<int>(mark_status::unreadable));
    EXPECT_EQ((*r)[1], EACCES);
}

TEST_F(CoreMarkDisk, MarkWritesTheClockReadingAsNineteenBytes) {
    fake_clock::reset(utc(1990, 7, 3, 14, 5, 9), 370'000'000);
    ASSERT_EQ(mark().error, 0);
    EXPECT_EQ(file_text(mark_file_name), "14 5 9 37\r\n7 3 1990");
    EXPECT_EQ(fs::file_size(mark_file_name), 19u);
    EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, log_file_name}));
    EXPECT_EQ(fake_clock::sets, 0);
}

TEST_F(CoreMarkDisk, EachMarkKeepsTheOneItReplacesAsTheBackup) {
    fake_clock::reset(utc(1990, 12, 31, 23, 59, 59), 990'000'000);
    mark_outcome m = mark();
    ASSERT_EQ(m.error, 0);
    EXPECT_EQ(m.previous, previous_mark::none);
    EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, log_file_name}));

    fake_clock::reset(utc(1991, 1, 1, 0, 0, 0), 5'000'000);
    m = mark();
    ASSERT_EQ(m.error, 0);
    EXPECT_EQ(m.previous, previous_mark::kept);
    EXPECT_EQ(file_text(mark_file_name), "0 0 0 0\r\n1 1 1991");
    EXPECT_EQ(file_text(backup_file_name), "23 59 59 99\r\n12 31 1990");
    EXPECT_EQ(read_mark().mark.ty0, 1991);

    fake_clock::reset(utc(1991, 1, 2, 3, 4, 5), 0);
    ASSERT_EQ(mark().error, 0);
    EXPECT_EQ(file_text(mark_file_name), "3 4 5 0\r\n1 2 1991");
    EXPECT_EQ(file_text(backup_file_name), "0 0 0 0\r\n1 1 1991");
    EXPECT_EQ(entries(),
              (std::set<std::string>{mark_file_name, backup_file_name, log_file_name}));
}

// The backup is the old file byte for byte, whatever a hand or another program made of it, as
// long as it holds a mark; anything else is no mark and would only push the last good one out.
TEST_F(CoreMarkDisk, OnlyAMarkIsKeptAndTheOlderBackupStaysOtherwise) {
    const struct {
        const char* what;
        std::string old;
        bool kept;
    } cases[] = {
        {"a mark with LF line ends and a tail", "14 5 9 37\n7 3 1990 taken by hand\n", true},
        {"an empty file", "", false},
        {"six numbers", "14 5 9 37\r\n7 3", false},
        {"a file longer than a mark can be", old_mark + std::string(5000, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(backup_file_name, "1 2 3 4\r\n5 6 1989");
        write_file(mark_file_name, c.old);
        fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
        const mark_outcome m = mark();
        ASSERT_EQ(m.error, 0);
        EXPECT_EQ(m.previous, c.kept ? previous_mark::kept : previous_mark::none);
        EXPECT_EQ(file_text(mark_file_name), new_mark);
        EXPECT_EQ(file_text(backup_file_name), c.kept ? c.old : "1 2 3 4\r\n5 6 1989");
        EXPECT_EQ(entries(),
                  (std::set<std::string>{mark_file_name, backup_file_name, log_file_name}));
    }
}

// What a mark does with the files it finds: the old mark is kept, or the file held none, or the
// mark is not made at all and every file stays as it was.
struct outcome_case {
    const char* what;
    std::function<void()> make;  // the files before, in the test's directory
    bool as_nobody;              // marked by a user without root's rights
    std::function<void(file_faults&)> fault;
    int error;
    previous_mark previous;
    std::optional<std::string> mark_after;    // kronlog.dat's bytes after, if it is a file
    std::optional<std::string> backup_after;  // kronlog.dat~'s bytes after, if it is a file
    std::set<std::string> names_after;        // everything in the directory after
    mode_t mode_after = 0;                    // kronlog.dat's and kronlog.dat~'s mode, if not 0
};

const std::string moved = "3 4 5 6\r\n2 2 1980";  // a mark that a link leads to
int fifo_reader = -1;                              // the reading end of a FIFO a case made

const std::string older_mark = "1 2 3 4\r\n5 6 1989";  // a backup shorter than old_mark
void mark_and_backup() {
    write_file(mark_file_name, old_mark);
    write_file(backup_file_name, older_mark);
}

void no_fault(file_faults&) {}
// A filesystem that makes no unnamed file, so that the temporary file is named from the start.
void no_unnamed_files(file_faults& f) { f.tmpfile_error = EOPNOTSUPP; }

class CoreMarkOutcomes : public CoreMarkDisk, public ::testing::WithParamInterface<outcome_case> {};

TEST_P(CoreMarkOutcomes, MarkKeepsTheOldMarkOrMarksNothing) {
    const outcome_case& c = GetParam();
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    c.make();
    fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
    file_faults_scope scope;
    c.fault(faults());
    std::array<int, 2> r{};
    if (c.as_nobody) {
        const auto got = in_child([] {
            if (const int err = drop_root())
                return std::array<int, 2>{-1, err};
            const mark_outcome m = mark();
            return std::array<int, 2>{m.error, static_cast<int>(m.previous)};
        });
        ASSERT_TRUE(got);
        ASSERT_NE((*got)[0], -1) << "could not drop root: " << std::strerror((*got)[1]);
        r = *got;
    } else {
        const mark_outcome m = mark();
        r = {m.error, static_cast<int>(m.previous)};
    }
    faults() = {};
    EXPECT_EQ(r[0], c.error) << std::strerror(r[0]);
    EXPECT_EQ(r[1], static_cast<int>(c.previous));
    const auto regular_text = [](const char* name) -> std::optional<std::string> {
        if (!fs::is_regular_file(fs::symlink_status(name)))
            return std::nullopt;
        return file_text(name);
    };
    EXPECT_EQ(regular_text(mark_file_name), c.mark_after);
    EXPECT_EQ(regular_text(backup_file_name), c.backup_after);
    EXPECT_EQ(entries(), c.names_after);
    if (c.mode_after != 0) {
        for (const char* name : {mark_file_name, backup_file_name}) {
            struct stat st {};
            ASSERT_EQ(::lstat(name, &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, c.mode_after) << name;
            EXPECT_EQ(st.st_uid, 65534u) << name;
            EXPECT_EQ(st.st_gid, 65534u) << name;
        }
    }
    if (fs::exists(fs::symlink_status("elsewhere"))) {
        EXPECT_EQ(file_text("elsewhere"), moved) << "a link's target is never written";
    }
    if (fifo_reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << "something was written into the FIFO";
        ::close(fifo_reader);
        fifo_reader = -1;
    }
}

const std::string dat = mark_file_name;
const std::string bak = backup_file_name;
const std::string log = log_file_name;

INSTANTIATE_TEST_SUITE_P(
    Files, CoreMarkOutcomes,
    ::testing::Values(
        outcome_case{"no mark file", [] {}, false, no_fault, 0, previous_mark::none, new_mark,
                     std::nullopt, {dat, log}},
        outcome_case{"an old mark", [] { write_file(mark_file_name, old_mark); }, false, no_fault,
                     0, previous_mark::kept, new_mark, old_mark, {dat, bak, log}},
        outcome_case{"an empty old file", [] { write_file(mark_file_name, ""); }, false, no_fault,
                     0, previous_mark::none, new_mark, std::nullopt, {dat, log}},
        outcome_case{"a directory where the backup goes",
                     [] {
                         write_file(mark_file_name, old_mark);
                         fs::create_directory(backup_file_name);
                     },
                     false, no_fault, EISDIR, previous_mark::not_kept, old_mark, std::nullopt,
                     {dat, bak}},
        outcome_case{"an old file that cannot be read",
                     [] {
                         write_file(mark_file_name, old_mark);
                         fs::permissions(mark_file_name, fs::perms::none);
                     },
                     true, no_fault, EACCES, previous_mark::unreadable, old_mark, std::nullopt,
                     {dat}},
        outcome_case{"a link as kronlog.dat",
                     [] {
                         write_file("elsewhere", moved);
                         fs::create_symlink("elsewhere", mark_file_name);
                     },
                     false, no_fault, 0, previous_mark::link, new_mark, std::nullopt,
                     {dat, "elsewhere", log}},
        outcome_case{"a link as kronlog.dat~",
                     [] {
                         write_file(mark_file_name, old_mark);
                         write_file("elsewhere", moved);
                         fs::create_symlink("elsewhere", backup_file_name);
                     },
                     false, no_fault, 0, previous_mark::kept, new_mark, old_mark,
                     {dat, bak, "elsewhere", log}},
        outcome_case{"a FIFO with a reader as kronlog.dat",
                     [] {
                         ASSERT_EQ(::mkfifo(mark_file_name, 0666), 0);
                         // A reader that is there, and would take whatever was written into
                         // the FIFO.
                         fifo_reader = ::open(mark_file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                         ASSERT_GE(fifo_reader, 0);
                     },
                     false, no_fault, 0, previous_mark::none, new_mark, std::nullopt, {dat, log}},
        outcome_case{"a mark file of another user's, mode 0640",
                     [] {
                         write_file(mark_file_name, old_mark);
                         ASSERT_EQ(::chown(mark_file_name, 65534, 65534), 0);
                         ASSERT_EQ(::chmod(mark_file_name, 0640), 0);
                     },
                     false, no_fault, 0, previous_mark::kept, new_mark, old_mark, {dat, bak, log},
                     0640},
        outcome_case{"a filesystem without unnamed files",
                     [] { write_file(mark_file_name, old_mark); }, false, no_unnamed_files, 0,
                     previous_mark::kept, new_mark, old_mark, {dat, bak, log}},
        outcome_case{"no space for the backup's temporary file",
                     [] { write_file(mark_file_name, old_mark); }, false,
                     [](file_faults& f) {
                         no_unnamed_files(f);
                         f.mkostemp_error = ENOSPC;
                     },
                     ENOSPC, previous_mark::not_kept, old_mark, std::nullopt, {dat}},
        outcome_case{"no space for the mark's temporary file", [] {}, false,
                     [](file_faults& f) {
                         no_unnamed_files(f);
                         f.mkostemp_error = ENOSPC;
                     },
                     ENOSPC, previous_mark::none, std::nullopt, std::nullopt, {log}},
        outcome_case{"no space for an unnamed file",
                     [] { write_file(mark_file_name, old_mark); }, false,
                     [](file_faults& f) { f.tmpfile_error = ENOSPC; }, ENOSPC,
                     previous_mark::not_kept, old_mark, std::nullopt, {dat}},
        outcome_case{"a disk that fills while the backup is written",
                     [] { write_file(mark_file_name, old_mark); }, false,
                     [](file_faults& f) { f.short_write = 5; }, ENOSPC, previous_mark::not_kept,
                     old_mark, std::nullopt, {dat}},
        outcome_case{"an owner the process may not give",
                     [] { write_file(mark_file_name, old_mark); }, false, [](file_faults& f) { f.fchown_error = EPERM; }, 0,
                     previous_mark::kept, new_mark, old_mark, {dat, bak, log}},
        outcome_case{"a disk that fails to give the backup its owner",
                     [] { write_file(mark_file_name, old_mark); }, false,
                     [](file_faults& f) { f.fchown_error = EIO; }, EIO, previous_mark::not_kept,
                     old_mark, std::nullopt, {dat}},
        // An unnamed file that cannot be named: the temporary file is named from the start.
        outcome_case{"no way to link an unnamed file",
                     [] { write_file(mark_file_name, old_mark); }, false,
                     [](file_faults& f) { f.linkat_error = ENOENT; }, 0, previous_mark::kept,
                     new_mark, old_mark, {dat, bak, log}},
        // A directory that takes no new file (for want of a right, or an immutable one) has
        // the backup and the mark rewritten where they stand, and a write or a flush that
        // fails there is the mark's failure.
        outcome_case{"a directory that refuses new files with EPERM", mark_and_backup, false,
                     [](file_faults& f) { f.tmpfile_error = EPERM; }, 0, previous_mark::kept,
                     new_mark, old_mark, {dat, bak, log}},
        outcome_case{"a directory that refuses new files, and a write that fails there",
                     mark_and_backup, false,
                     [](file_faults& f) {
                         f.tmpfile_error = EACCES;
                         f.short_write = 0;
                     },
                     ENOSPC, previous_mark::not_kept, old_mark, older_mark, {dat, bak}},
        outcome_case{"a directory that refuses new files, and a flush that fails there",
                     mark_and_backup, false,
                     [](file_faults& f) {
                         f.tmpfile_error = EACCES;
                         f.fsync_error = EIO;
                     },
                     EIO, previous_mark::not_kept, old_mark, old_mark, {dat, bak}}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Each file is flushed before it takes the mark's name, and the directory after, so that at no
// moment after a crash could the name stand for a file whose bytes are not on the disk, and the
// backup is on the disk before the mark it keeps is replaced. The mark's line is in the log (the
// file and the directory of a new log flushed) before the mark is.
TEST_F(CoreMarkDisk, EachFileIsFlushedBeforeItsRenameAndTheDirectoryAfter) {
    const struct {
        const char* what;
        int tmpfile_error;
        std::vector<std::string> calls;
    } cases[] = {
        {"an unnamed file, named once written",
         0,
         {"fsync file", "link kronlog.dat~.tmp", "rename kronlog.dat~.tmp kronlog.dat~",
          "fsync directory", "fsync file", "fsync directory", "fsync file",
          "link kronlog.dat.tmp", "rename kronlog.dat.tmp kronlog.dat", "fsync directory"}},
        {"a named temporary file",
         EOPNOTSUPP,
         {"fsync file", "rename kronlog.dat~.tmp kronlog.dat~", "fsync directory", "fsync file",
          "fsync directory", "fsync file", "rename kronlog.dat.tmp kronlog.dat",
          "fsync directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(mark_file_name, old_mark);
        fs::remove(log_file_name);
        file_faults_scope scope;
        scope->tmpfile_error = c.tmpfile_error;
        scope->recording = true;
        const mark_outcome m = mark();
        const std::vector<std::string> calls = scope->calls;
        scope->recording = false;
        ASSERT_EQ(m.error, 0);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(entries(),
                  (std::set<std::string>{mark_file_name, backup_file_name, log_file_name}));
    }
}

// A start clears away what marks killed in the middle left, and only that: a file of another
// name, a link, or a temporary file of a mark that may still be under way stays.
TEST_F(CoreMarkDisk, StaleTemporaryFilesOfMarksAreRemoved) {
    const struct {
        const char* name;
        bool link;
        int age;  // seconds since it was last written
        bool removed;
    } cases[] = {
        {"kronlog.dat.a1B2c3", false, 120, true},
        {"kronlog.dat~.ZZZZZZ", false, 61 + 3600, true},
        {"kronlog.dat.x9y8z7", false, 0, false},
        {"kronlog.dat~.abcdef", false, 30, false},
        {"kronlog.dat.abcde", false, 120, false},
        {"kronlog.dat.abcdefg", false, 120, false},
        {"kronlog.dat.abc-ef", false, 120, false},
        {"kronlog.log.abcdef", false, 120, false},
        {"other.dat.abcdef", false, 120, false},
        {"kronlog.dat.QWERTY", true, 120, false},
    };
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::set<std::string> kept = {mark_file_name};
    write_file(mark_file_name, old_mark);
    for (const auto& c : cases) {
        if (c.link)
            fs::create_symlink(mark_file_name, c.name);
        else
            write_file(c.name, "7 7 7 7\r\n7 7 1977");
        const timespec times[2] = {{now.tv_sec - c.age, 0}, {now.tv_sec - c.age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, c.name, times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
        if (!c.removed)
            kept.insert(c.name);
    }
    remove_stale_temporaries();
    EXPECT_EQ(entries(), kept);
    EXPECT_EQ(file_text(mark_file_name), old_mark);
}

TEST_F(CoreMarkDisk, NewFileModeFollowsTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{027}, mode_t{002}}) {
        fs::remove(mark_file_name);
        ::umask(mask);
        ASSERT_EQ(replace_file(mark_file_name, new_mark), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(mark_file_name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

// A mark where no mark file was, or where something else stood, is a new file with the mode
// 0666 less the umask and the process's own owner; only a mark file it replaces hands on its
// mode.
TEST_F(CoreMarkDisk, TheNewMarkHasTheModeOfANewFileUnlessAMarkFileWasThere) {
    const struct {
        const char* what;
        std::function<void()> make;
        mode_t umask;
        mode_t mode;
    } cases[] = {
        {"nothing, umask 022", [] {}, 022, 0644},
        {"nothing, umask 077", [] {}, 077, 0600},
        {"a link", [] { fs::create_symlink("elsewhere", mark_file_name); }, 022, 0644},
        {"a FIFO of mode 0600", [] { ASSERT_EQ(::mkfifo(mark_file_name, 0600), 0); }, 022,
         0644},
        {"a mark file of mode 0640",
         [] {
             write_file(mark_file_name, old_mark);
             fs::permissions(mark_file_name, static_cast<fs::perms>(0640));
         },
         022, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(mark_file_name);
        fs::remove(backup_file_name);
        ::umask(022);
        c.make();
        ::umask(c.umask);
        fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
        ASSERT_EQ(mark().error, 0);
        struct stat st {};
        ASSERT_EQ(::lstat(mark_file_name, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(file_text(mark_file_name), new_mark);
    }
}

// A write that fails: the old mark stays byte for byte, no temporary file remains, and the errno
// comes back.
TEST_F(CoreMarkDisk, ReadOnlyDirectoryKeepsTheOldMark) {
    write_file(mark_file_name, old_mark);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
    const auto r = in_child([] {
        if (const int err = drop_root())
            return std::array<int, 2>{-1, err};
        return std::array<int, 2>{replace_file(mark_file_name, new_mark), mark().error};
    });
    ASSERT_TRUE(r);
    ASSERT_NE((*r)[0], -1) << "could not drop root: " << std::strerror((*r)[1]);
    EXPECT_EQ((*r)[0], EACCES);
    EXPECT_EQ((*r)[1], EACCES);
    EXPECT_EQ(file_text(mark_file_name), old_mark);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
}

TEST_F(CoreMarkDisk, FileSizeLimitKeepsTheOldMark) {
    write_file(mark_file_name, old_mark);
    const auto r = in_child([] {
        // Without this the kernel ends the process instead of failing the write.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::array<int, 2>{-1, errno};
        return std::array<int, 2>{replace_file(mark_file_name, new_mark), 0};
    });
    ASSERT_TRUE(r);
    ASSERT_NE((*r)[0], -1) << "setrlimit: " << std::strerror((*r)[1]);
    EXPECT_EQ((*r)[0], EFBIG);
    EXPECT_EQ(file_text(mark_file_name), old_mark);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
}

TEST_F(CoreMarkDisk, DirectoryInTheMarksPlaceIsNotReplaced) {
    fs::create_directory(mark_file_name);
    write_file(fs::path(mark_file_name) / "inside", old_mark);
    EXPECT_NE(replace_file(mark_file_name, new_mark), 0);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(mark_file_name)));
    EXPECT_EQ(file_text(fs::path(mark_file_name) / "inside"), old_mark);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
}

TEST_F(CoreMarkDisk, MissingDirectoryIsReported) {
    EXPECT_EQ(replace_file("no/such/kronlog.dat", new_mark), ENOENT);
    EXPECT_TRUE(entries().empty());
}

// kronlog runs as root in shared directories: a link by the mark's name must be replaced by the
// new mark, never written through.
TEST_F(CoreMarkDisk, SymbolicLinkIsReplacedAndItsTargetKept) {
    write_file("victim", old_mark);
    fs::create_symlink("victim", mark_file_name);
    ASSERT_EQ(replace_file(mark_file_name, new_mark), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mark_file_name)));
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_EQ(file_text("victim"), old_mark);
    EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, "victim"}));
}

TEST_F(CoreMarkDisk, SymbolicLinkOutOfTheDirectoryIsReplaced) {
    fs::create_directory("elsewhere");
    write_file("elsewhere/victim", old_mark);
    fs::create_symlink(dir.path() / "elsewhere" / "victim", mark_file_name);
    fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
    ASSERT_EQ(mark().error, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mark_file_name)));
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_EQ(file_text("elsewhere/victim"), old_mark);
}

TEST_F(CoreMarkDisk, DanglingSymbolicLinkIsReplacedWithoutCreatingItsTarget) {
    fs::create_symlink("would-be-created", mark_file_name);
    ASSERT_EQ(replace_file(mark_file_name, new_mark), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mark_file_name)));
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
}

TEST_F(CoreMarkDisk, HardLinkKeepsTheOldMarkUnderItsOtherName) {
    write_file(mark_file_name, old_mark);
    fs::create_hard_link(mark_file_name, "other");
    ASSERT_EQ(replace_file(mark_file_name, new_mark), 0);
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_EQ(file_text("other"), old_mark);
}

// A directory the user may not write, holding a mark file (and perhaps a backup) the user may:
// the mark is rewritten where it stands, cut to its new length, and nothing else is created;
// but only once the old mark is kept in the backup there.
TEST_F(CoreMarkDisk, ADirectoryThatTakesNoNewFileGetsTheMarkRewrittenInPlace) {
    const std::string long_old = "23 59 59 99\r\n12 31 1990";
    const struct {
        const char* what;
        bool backup_there;  // a writable kronlog.dat~ is there too
        int error;
        previous_mark previous;
    } cases[] = {
        {"no backup can be made, so nothing is marked", false, EACCES, previous_mark::not_kept},
        {"the backup there is rewritten as well", true, 0, previous_mark::kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(dir.path(), fs::perms::owner_all);
        fs::remove(backup_file_name);
        write_file(mark_file_name, long_old);
        fs::permissions(mark_file_name, static_cast<fs::perms>(0666));
        if (c.backup_there) {
            write_file(backup_file_name, "1 2 3 4\r\n5 6 1989 and a tail");
            fs::permissions(backup_file_name, static_cast<fs::perms>(0666));
        }
        fs::permissions(dir.path(), static_cast<fs::perms>(0555));
        fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
        const auto r = in_child([] {
            if (const int err = drop_root())
                return std::array<int, 2>{-1, err};
            const mark_outcome m = mark();
            return std::array<int, 2>{m.error, static_cast<int>(m.previous)};
        });
        ASSERT_TRUE(r);
        ASSERT_NE((*r)[0], -1) << "could not drop root: " << std::strerror((*r)[1]);
        EXPECT_EQ((*r)[0], c.error) << std::strerror((*r)[0]);
        EXPECT_EQ((*r)[1], static_cast<int>(c.previous));
        if (c.backup_there) {
            EXPECT_EQ(file_text(mark_file_name), new_mark);
            EXPECT_EQ(file_text(backup_file_name), long_old);
            EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, backup_file_name}));
        } else {
            EXPECT_EQ(file_text(mark_file_name), long_old);
            EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
        }
    }
}

// Where the file may not be rewritten in place either, the directory's refusal is the reason
// given, and nothing changes: a link is not followed there either.
TEST_F(CoreMarkDisk, InPlaceRewritingNeverFollowsALinkNorWritesAFileItMayNot) {
    const struct {
        const char* what;
        bool link;
        int mode;
    } cases[] = {
        {"a file only its owner may write", false, 0644},
        {"a link to a file anyone may write", true, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(dir.path(), fs::perms::owner_all);
        fs::remove(mark_file_name);
        fs::remove("target");
        const char* written = c.link ? "target" : mark_file_name;
        write_file(written, old_mark);
        fs::permissions(written, static_cast<fs::perms>(c.mode));
        if (c.link)
            fs::create_symlink("target", mark_file_name);
        fs::permissions(dir.path(), static_cast<fs::perms>(0555));
        const auto r = in_child([] {
            if (const int err = drop_root())
                return std::array<int, 2>{-1, err};
            return std::array<int, 2>{replace_file(mark_file_name, new_mark), 0};
        });
        ASSERT_TRUE(r);
        ASSERT_NE((*r)[0], -1) << "could not drop root: " << std::strerror((*r)[1]);
        EXPECT_EQ((*r)[0], EACCES);
        EXPECT_EQ(file_text(written), old_mark);
    }
}

// Bytes this process has read through read() and its kin so far.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    for (std::string field; io >> field;) {
        long long n = 0;
        io >> n;
        if (field == "rchar:")
            return n;
    }
    return -1;
}

// Whatever stands by the mark's name, read_mark answers at once and reads no more than a mark
// file may hold: a FIFO with no writer would otherwise wait for ever, a device or a huge file
// would be read without end. A link is not even opened.
TEST_F(CoreMarkDisk, ReadMarkOfAnythingButASmallRegularFileIsDamagedAndReadNoFurther) {
    const struct {
        const char* what;
        std::function<void()> make;
        mark_status status = mark_status::damaged;
    } cases[] = {
        {"a directory", [] { fs::create_directory(mark_file_name); }},
        {"a FIFO with no writer", [] { ASSERT_EQ(::mkfifo(mark_file_name, 0644), 0); }},
        {"a link to an endless device", [] { fs::create_symlink("/dev/zero", mark_file_name); },
         mark_status::unreadable},
        {"a 64 MiB file beginning with a mark",
         [] {
             write_file(mark_file_name, old_mark);
             fs::resize_file(mark_file_name, 64u << 20);
         }},
        {"one byte more than a mark file may hold",
         [] { write_file(mark_file_name, old_mark + std::string(mark_file_most + 1 - 19, ' ')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mark_file_name);
        c.make();
        const long long before = bytes_read();
        const mark_read r = read_mark();
        const long long read = bytes_read() - before;
        EXPECT_EQ(r.status, c.status);
        EXPECT_GE(before, 0) << "cannot count the bytes read";
        EXPECT_LE(read, 2 * mark_file_most) << "bytes read";
        // Marking over it never stops on it either, and keeps nothing of it.
        fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
        const mark_outcome m = mark();
        EXPECT_NE(m.previous, previous_mark::kept);
        EXPECT_FALSE(fs::exists(backup_file_name));
        if (m.error == 0) {
            EXPECT_EQ(file_text(mark_file_name), new_mark);
        } else {
            EXPECT_EQ(m.error, EISDIR) << "only a directory stays in the mark's place";
        }
    }
}

TEST_F(CoreMarkDisk, AMarkFileAsLongAsOneMayBeIsRead) {
    write_file(mark_file_name, old_mark + std::string(mark_file_most - 19, '\n'));
    const mark_read r = read_mark();
    EXPECT_EQ(r.status, mark_status::ok);
    EXPECT_EQ(r.mark.ty0, 1990);
}

}  // namespace
}  // namespace kronlog
