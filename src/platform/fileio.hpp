// Small pieces of file handling that the mark file, its replacement, the log and the NTP client
// share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kronlog {

// Owns a file descriptor and closes it when it goes out of scope.
class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen; returns 0 or its errno.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes all of bytes, carrying on after interruptions and short writes; 0 or the errno.
inline int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The directory a path names a file in: what comes before its last slash, or ".".
inline std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Makes a new name in the directory of path durable: without it a crash can lose a rename or a
// file just created, however well the file itself was flushed. 0, or the errno of a flush that
// failed, which leaves the new name in doubt. A directory the user may not read cannot be
// flushed by the user at all, nor one on a filesystem that flushes no directory, and either is
// taken as it is.
inline int sync_directory_of(const std::string& path) {
    fd_guard fd(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == EACCES ? 0 : errno;
    return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace kronlog
