#include "platform/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <string>

#include "core/markfile.hpp"
#include "platform/fileio.hpp"

namespace kronlog {

namespace {

file_owner owner_at(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return owner_of(st);
}

// Whether a change of owner failed only because the process may not give that owner: another
// user's, as anyone but root, or one unknown to its user namespace.
bool owner_refused(int err) { return err == EPERM || err == EINVAL; }

// Gives the new file the owner and mode of the one it replaces, or the mode a file created now
// would have. An owner the process may not give is left as it is, and so is a group it may not
// give; any other failure is the file's, and returned. The owner goes first, since a change of
// owner clears the set-id bits.
int take_owner(int fd, const file_owner& like) {
    if (!like.known) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    }
    if (::fchown(fd, like.uid, like.gid) != 0) {
        if (!owner_refused(errno))
            return errno;
        if (::fchown(fd, static_cast<uid_t>(-1), like.gid) != 0 && !owner_refused(errno))
            return errno;
    }
    return ::fchmod(fd, like.mode) == 0 ? 0 : errno;
}

// Gives the temporary file its owner and mode and its bytes, and flushes it to disk; 0 or the
// errno of the first failure.
int fill_temporary(int fd, std::string_view bytes, const file_owner& like) {
    if (const int err = take_owner(fd, like))
        return err;
    if (const int err = write_all(fd, bytes))
        return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// A temporary name beside path: path, a point and six letters or digits, the pattern that
// remove_stale_temporaries knows for kronlog's own.
std::string temporary_name(const char* path) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[6];
    if (::getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        // Only uniqueness matters, and a name taken is tried again.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(::getpid()) << 32);
        for (unsigned char& c : r) {
            c = static_cast<unsigned char>(x);
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string name = std::string(path) + ".";
    for (const unsigned char c : r)
        name += letters[c % (sizeof letters - 1)];
    return name;
}

// Whether name is a temporary name beside the file stem: stem, a point and six letters or digits.
bool temporary_of(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + 7 || !name.starts_with(stem) || name[stem.size()] != '.')
        return false;
    for (const char c : name.substr(stem.size() + 1))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Removes from the directory dir the regular files whose names stems[i] makes temporary ones,
// last written more than a minute ago.
void remove_stale(const std::string& dir, std::initializer_list<std::string_view> stems) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    // The files' times are the kernel's, whatever clock kronlog is told to read.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const dirent* e = ::readdir(d)) {
        bool ours = false;
        for (const std::string_view stem : stems)
            ours = ours || temporary_of(e->d_name, stem);
        struct stat st {};
        if (ours && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_mtim.tv_sec < now.tv_sec - 60)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// The outcome of a way of writing the file: the errno, and whether it came from making the
// temporary file, before anything was written.
struct attempt {
    int error;
    bool at_creation;
};

// Gives the unnamed file fd the name name. Linking by the descriptor itself needs a privilege on
// older kernels; its name under /proc serves anyone. 0 or the errno.
int link_unnamed(int fd, const std::string& name) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Renames the temporary file over path, or removes it; 0 or the errno.
int rename_over(const std::string& tmp, const char* path) {
    if (::rename(tmp.c_str(), path) == 0)
        return 0;
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
}

// The file written where it has no name, so that a process killed before the end leaves
// nothing behind; it is named only once written and flushed, and at once renamed over path.
// unsupported says that the filesystem cannot do this (no unnamed files, no /proc to link one
// by), and nothing was done.
attempt write_unnamed(const char* path, std::string_view bytes, const file_owner& like,
                      bool& unsupported) {
    unsupported = false;
    fd_guard fd(::open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return {errno, true};
    }
    if (const int err = fill_temporary(fd.get(), bytes, like))
        return {err, false};
    std::string tmp;
    int err = EEXIST;
    for (int tries = 0; err == EEXIST && tries < 100; ++tries)
        err = link_unnamed(fd.get(), tmp = temporary_name(path));
    if (err != 0) {
        unsupported = err == ENOENT;
        return {err, false};
    }
    if (const int close_err = fd.close()) {
        ::unlink(tmp.c_str());
        return {close_err, false};
    }
    return {rename_over(tmp, path), false};
}

// The file written under a temporary name from the start, where no unnamed file can be made.
attempt write_named(const char* path, std::string_view bytes, const file_owner& like) {
    std::string tmp = std::string(path) + ".XXXXXX";
    fd_guard fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return {errno, true};
    int err = fill_temporary(fd.get(), bytes, like);
    if (const int close_err = fd.close(); err == 0)
        err = close_err;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return {err, false};
    }
    return {rename_over(tmp, path), false};
}

// The directory would not take the temporary file for want of a right, which leaves the file
// itself to be written, if it may be.
bool refused_by_directory(int err) { return err == EACCES || err == EPERM; }

// Rewrites path where it stands: only a regular file that is there already and may be written,
// opened without following a link or waiting on anything. Returns 0, the errno of a write that
// failed, or refusal when the file cannot be rewritten.
int rewrite_in_place(const char* path, std::string_view bytes, int refusal) {
    fd_guard fd(::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refusal;
    // A shorter text is padded with spaces to the old length, which the reader passes over after
    // the seventh number: the file holds the old mark or the new one at every instant, a process
    // killed before the cut below included. A file longer than a mark could be held none before.
    std::string padded(bytes);
    if (st.st_size > static_cast<off_t>(padded.size()) && st.st_size <= mark_file_most)
        padded.resize(static_cast<std::size_t>(st.st_size), ' ');
    if (const int err = write_all(fd.get(), padded))
        return err;
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0)
        return errno;
    return fd.close();
}

}  // namespace

int replace_file_as(const char* path, std::string_view bytes, const file_owner& like) {
    bool unsupported = false;
    attempt a = write_unnamed(path, bytes, like, unsupported);
    if (unsupported)
        a = write_named(path, bytes, like);
    if (a.error != 0)
        return a.at_creation && refused_by_directory(a.error)
                   ? rewrite_in_place(path, bytes, a.error)
                   : a.error;
    return sync_directory_of(path);
}

file_owner owner_of(const struct stat& st) {
    return {true, st.st_mode & 07777, st.st_uid, st.st_gid};
}

int replace_file(const char* path, std::string_view bytes) {
    return replace_file_as(path, bytes, owner_at(path));
}

// Whether the directory dir is one of the kernel's, where a file is a window on the kernel's
// workings (and its settings), never a file that holds what is written to it.
bool kernel_directory(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0)
        return false;
    constexpr unsigned long kernel_filesystems[] = {
        PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC, TRACEFS_MAGIC,     SECURITYFS_MAGIC,
        CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,  DEVPTS_SUPER_MAGIC};
    for (const unsigned long magic : kernel_filesystems)
        if (static_cast<unsigned long>(fs.f_type) == magic)
            return true;
    return false;
}

int replace_regular_file(const char* path, std::string_view bytes) {
    struct stat st {};
    if (::lstat(path, &st) == 0 &&
        (!S_ISREG(st.st_mode) || kernel_directory(directory_of(path))))
        return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    const file_owner like = owner_at(path);
    bool unsupported = false;
    attempt a = write_unnamed(path, bytes, like, unsupported);
    if (unsupported)
        a = write_named(path, bytes, like);
    return a.error != 0 ? a.error : sync_directory_of(path);
}

void remove_stale_temporaries() { remove_stale(".", {mark_file_name, backup_file_name}); }

void remove_stale_temporaries_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (!name.empty())
        remove_stale(directory_of(path), {name});
}

}  // namespace kronlog
