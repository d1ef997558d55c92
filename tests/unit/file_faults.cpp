/*
 * Stands in for the C library's file calls in the test program. A __wrap_ function looks at the
 * one state held by faults(), fails with the errno set there if a fault applies, and otherwise
 * passes the call to its __real_ namesake. Faults meant for one file are matched by base name,
 * which calls that get just a descriptor look up in /proc. Some calls use the state up or advance
 * it, and no lock guards it, so a test must not alter it while another thread makes these calls.
 */
#include "file_faults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace kronlog::test {

file_faults& faults() {
    static file_faults f;
    return f;
}

namespace {

// The base name of path, with the six random characters of a mark's temporary file as "tmp".
std::string shown(std::string_view path) {
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    std::string name(path);
    const auto point = name.rfind('.');
    // Seven is the dot and six characters: "kronlog.dat.Ab12Cd" has size 18 and its last dot at
    // 11, so it becomes "kronlog.dat.tmp", while "kronlog.dat" gives 11 - 7 = 4 and stays.
    if (point != std::string::npos && name.size() - point == 7 &&
        (name.starts_with("kronlog.dat.") || name.starts_with("kronlog.dat~.")))
        name.replace(point + 1, std::string::npos, "tmp");
    return name;
}

void record(const std::string& call) {
    if (faults().recording)
        faults().calls.push_back(call);
}

bool regular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether fd is open on the regular file of base name name.
bool names(int fd, const std::string& name) {
    if (!regular(fd))
        return false;
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminating null, so its result bounds the view. The link follows a rename:
    // a descriptor kept over one matches the file's new name.
    const ssize_t n = ::readlink(proc, target, sizeof target);
    return n > 0 && shown(std::string_view(target, static_cast<size_t>(n))) == name;
}

// How many bytes a read of count bytes at offset of fd may give before the fault set for its
// file: count, or fewer; -1 when it must fail at once.
long readable(int fd, off_t offset, size_t count) {
    const file_faults& f = faults();
    if (f.read_error_in.empty() || !names(fd, f.read_error_in))
        return static_cast<long>(count);
    if (offset >= f.read_error_at)
        return -1;
    // With read_error_at 100, a read of 64 bytes at 60 is cut to 40, and the next one, at 100,
    // fails.
    const long most = static_cast<long>(f.read_error_at - offset);
    return static_cast<long>(count) < most ? static_cast<long>(count) : most;
}

}  // namespace
}  // namespace kronlog::test

using kronlog::test::faults;

extern "C" {

int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_linkat(int olddir, const char* from, int newdir, const char* to, int flags);
int __real_mkostemp(char* pattern, int flags);
ssize_t __real_write(int fd, const void* buf, size_t count);
ssize_t __real_read(int fd, void* buf, size_t count);
int __real_fchown(int fd, uid_t owner, gid_t group);
ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);
int __real_open(const char* path, int flags, ...);

int __wrap_fsync(int fd) {
    struct stat st {};
    const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Recorded before the fault is applied, so an fsync that is made to fail is in the list too.
    kronlog::test::record(dir ? "fsync directory" : "fsync file");
    const kronlog::test::file_faults& f = faults();
    const bool chosen = f.fsync_error_in.empty() ? kronlog::test::regular(fd)
                                                 : kronlog::test::names(fd, f.fsync_error_in);
    const int err = dir ? f.fsync_directory_error : chosen ? f.fsync_error : 0;
    if (err) {
        errno = err;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    kronlog::test::record("rename " + kronlog::test::shown(from) + " " + kronlog::test::shown(to));
    return __real_rename(from, to);
}

int __wrap_linkat(int olddir, const char* from, int newdir, const char* to, int flags) {
    // A link refused here returns before anything is recorded.
    if (const int err = faults().linkat_error) {
        errno = err;
        return -1;
    }
    const int rc = __real_linkat(olddir, from, newdir, to, flags);
    // Only the link that is made counts: a way of linking that is refused is tried another way.
    if (rc == 0)
        kronlog::test::record("link " + kronlog::test::shown(to));
    return rc;
}

int __wrap_mkostemp(char* pattern, int flags) {
    if (const int err = faults().mkostemp_error) {
        errno = err;
        return -1;
    }
    return __real_mkostemp(pattern, flags);
}

ssize_t __wrap_write(int fd, const void* buf, size_t count) {
    kronlog::test::file_faults& f = faults();
    // With short_write 5, a write of 20 bytes writes 5 and the next one fails; with 0 the first
    // fails already. Pipes, sockets and terminals neither fail nor use the fault up.
    if (f.short_write >= 0 && kronlog::test::regular(fd)) {
        const size_t most = static_cast<size_t>(f.short_write);
        f.short_write = 0;  // every later write to a file fails
        if (most == 0) {
            errno = f.write_error;
            return -1;
        }
        return __real_write(fd, buf, count < most ? count : most);
    }
    return __real_write(fd, buf, count);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    if (const int err = faults().fchown_error) {
        errno = err;
        return -1;
    }
    return __real_fchown(fd, owner, group);
}

ssize_t __wrap_read(int fd, void* buf, size_t count) {
    // read is given no offset, so the file position is asked for, which a seek by 0 leaves where
    // it was. On a pipe the seek fails, but readable then gives the full count, a pipe being no
    // regular file.
    const long most = kronlog::test::readable(fd, ::lseek(fd, 0, SEEK_CUR), count);
    if (most < 0) {
        errno = faults().read_error;
        return -1;
    }
    return __real_read(fd, buf, static_cast<size_t>(most));
}

ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    const long most = kronlog::test::readable(fd, offset, count);
    if (most < 0) {
        errno = faults().read_error;
        return -1;
    }
    return __real_pread(fd, buf, static_cast<size_t>(most), offset);
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The mode may be read only where the caller must pass one. O_TMPFILE contains the bit of
    // O_DIRECTORY, so all its bits are compared; otherwise opening a directory would look like a
    // temporary file.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // The hook runs ahead of the fault check and the real open, so what it changes already counts
    // for this open. Its first call gets 0.
    if (kronlog::test::file_faults& f = faults();
        !f.on_open_of.empty() && f.on_open && kronlog::test::shown(path) == f.on_open_of)
        f.on_open(f.opens++);
    if ((flags & O_TMPFILE) == O_TMPFILE && faults().tmpfile_error) {
        errno = faults().tmpfile_error;
        return -1;
    }
    return __real_open(path, flags, mode);
}

}  // extern "C"
