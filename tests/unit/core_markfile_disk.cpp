// The mark file on a real file system: reading it back, marking with a fake clock, and writes
// that fail, each of which must leave the previous mark exactly as it was and no stray file.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/markfile.hpp"
#include "fake_clock.hpp"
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

TEST_F(CoreMarkDisk, ReadMarkThroughADanglingLinkIsMissing) {
    fs::create_symlink("nowhere.dat", mark_file_name);
    EXPECT_EQ(read_mark().status, mark_status::missing);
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
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
    EXPECT_EQ(fake_clock::sets, 0);
}

TEST_F(CoreMarkDisk, EachMarkKeepsTheOneItReplacesAsTheBackup) {
    fake_clock::reset(utc(1990, 12, 31, 23, 59, 59), 990'000'000);
    mark_outcome m = mark();
    ASSERT_EQ(m.error, 0);
    EXPECT_FALSE(m.kept_previous);
    EXPECT_EQ(m.keep_error, 0);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});

    fake_clock::reset(utc(1991, 1, 1, 0, 0, 0), 5'000'000);
    m = mark();
    ASSERT_EQ(m.error, 0);
    EXPECT_TRUE(m.kept_previous);
    EXPECT_EQ(m.keep_error, 0);
    EXPECT_EQ(file_text(mark_file_name), "0 0 0 0\r\n1 1 1991");
    EXPECT_EQ(file_text(backup_file_name), "23 59 59 99\r\n12 31 1990");
    EXPECT_EQ(read_mark().mark.ty0, 1991);

    fake_clock::reset(utc(1991, 1, 2, 3, 4, 5), 0);
    ASSERT_EQ(mark().error, 0);
    EXPECT_EQ(file_text(mark_file_name), "3 4 5 0\r\n1 2 1991");
    EXPECT_EQ(file_text(backup_file_name), "0 0 0 0\r\n1 1 1991");
    EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, backup_file_name}));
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
        EXPECT_EQ(m.kept_previous, c.kept);
        EXPECT_EQ(m.keep_error, 0);
        EXPECT_EQ(file_text(mark_file_name), new_mark);
        EXPECT_EQ(file_text(backup_file_name), c.kept ? c.old : "1 2 3 4\r\n5 6 1989");
        EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, backup_file_name}));
    }
}

TEST_F(CoreMarkDisk, ABackupThatCannotBeWrittenDoesNotStopTheMark) {
    write_file(mark_file_name, old_mark);
    fs::create_directory(backup_file_name);
    fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
    const mark_outcome m = mark();
    EXPECT_EQ(m.error, 0);
    EXPECT_FALSE(m.kept_previous);
    EXPECT_EQ(m.keep_error, EISDIR);
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_TRUE(fs::is_directory(backup_file_name));
    EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, backup_file_name}));
}

TEST_F(CoreMarkDisk, NewFileModeFollowsTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{027}, mode_t{002}}) {
        fs::remove(mark_file_name);
        ::umask(mask);
        ASSERT_EQ(write_mark_file(mark_file_name, new_mark), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(mark_file_name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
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
        return std::array<int, 2>{write_mark_file(mark_file_name, new_mark), mark().error};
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
        return std::array<int, 2>{write_mark_file(mark_file_name, new_mark), 0};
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
    EXPECT_NE(write_mark_file(mark_file_name, new_mark), 0);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(mark_file_name)));
    EXPECT_EQ(file_text(fs::path(mark_file_name) / "inside"), old_mark);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
}

TEST_F(CoreMarkDisk, MissingDirectoryIsReported) {
    EXPECT_EQ(write_mark_file("no/such/kronlog.dat", new_mark), ENOENT);
    EXPECT_TRUE(entries().empty());
}

// kronlog runs as root in shared directories: a link by the mark's name must be replaced by the
// new mark, never written through.
TEST_F(CoreMarkDisk, SymbolicLinkIsReplacedAndItsTargetKept) {
    write_file("victim", old_mark);
    fs::create_symlink("victim", mark_file_name);
    ASSERT_EQ(write_mark_file(mark_file_name, new_mark), 0);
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
    ASSERT_EQ(write_mark_file(mark_file_name, new_mark), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mark_file_name)));
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_EQ(entries(), std::set<std::string>{mark_file_name});
}

TEST_F(CoreMarkDisk, HardLinkKeepsTheOldMarkUnderItsOtherName) {
    write_file(mark_file_name, old_mark);
    fs::create_hard_link(mark_file_name, "other");
    ASSERT_EQ(write_mark_file(mark_file_name, new_mark), 0);
    EXPECT_EQ(file_text(mark_file_name), new_mark);
    EXPECT_EQ(file_text("other"), old_mark);
}

// A directory the user may not write, holding a mark file (and perhaps a backup) the user may:
// the mark is rewritten where it stands, cut to its new length, and nothing else is created.
TEST_F(CoreMarkDisk, ADirectoryThatTakesNoNewFileGetsTheMarkRewrittenInPlace) {
    const std::string long_old = "23 59 59 99\r\n12 31 1990";
    const struct {
        const char* what;
        bool backup_there;  // a writable kronlog.dat~ is there too
        int keep_error;
    } cases[] = {
        {"no backup can be made", false, EACCES},
        {"the backup there is rewritten as well", true, 0},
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
            return std::array<int, 2>{m.error, m.keep_error};
        });
        ASSERT_TRUE(r);
        ASSERT_NE((*r)[0], -1) << "could not drop root: " << std::strerror((*r)[1]);
        EXPECT_EQ((*r)[0], 0) << std::strerror((*r)[0]);
        EXPECT_EQ((*r)[1], c.keep_error);
        EXPECT_EQ(file_text(mark_file_name), new_mark);
        if (c.backup_there) {
            EXPECT_EQ(file_text(backup_file_name), long_old);
            EXPECT_EQ(entries(), (std::set<std::string>{mark_file_name, backup_file_name}));
        } else {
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
            return std::array<int, 2>{write_mark_file(mark_file_name, new_mark), 0};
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
// would be read without end.
TEST_F(CoreMarkDisk, ReadMarkOfAnythingButASmallRegularFileIsDamagedAndReadNoFurther) {
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a directory", [] { fs::create_directory(mark_file_name); }},
        {"a FIFO with no writer", [] { ASSERT_EQ(::mkfifo(mark_file_name, 0644), 0); }},
        {"a link to an endless device", [] { fs::create_symlink("/dev/zero", mark_file_name); }},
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
        EXPECT_EQ(r.status, mark_status::damaged);
        EXPECT_GE(before, 0) << "cannot count the bytes read";
        EXPECT_LE(read, 2 * mark_file_most) << "bytes read";
        // Marking over it never stops on it either, and keeps nothing of it.
        fake_clock::reset(utc(2000, 1, 1, 0, 0, 0));
        const mark_outcome m = mark();
        EXPECT_FALSE(m.kept_previous);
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
