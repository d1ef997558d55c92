#include "platform/log_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fileio.hpp"

namespace kronlog {

namespace {

// Appends text to fd, open for appending and locked, in one write, and flushes it to disk; a
// write the kernel cuts short is carried on only to learn why. Whatever part of text went in when
// it cannot all go in, or cannot be flushed, is cut off again, so that the file ends as it did
// before and no line told as not logged counts later; size is its length before, which no other
// append can change while the lock is held. 0, or the errno of the failure.
int append_whole(int fd, std::string_view text, off_t size) {
    bool placed = false;  // some of text went in
    int err = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        placed = true;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // The failure told is the write's or the flush's, whether the cut then works or not: a cut
    // that fails leaves a line without its end, which the readers pass over and the next append
    // ends before its own.
    if (err != 0 && placed && ::ftruncate(fd, size) != 0) {
        // Nothing more can be done: the failure told stays the write's or the flush's.
    }
    return err;
}

// Holds the log's advisory lock, which every append of every kronlog takes before it looks at
// where the file ends and keeps until its line is flushed or cut off again: without it, a line
// that failed would be cut back past another process's line written after it. Released when the
// descriptor closes. A filesystem that keeps no such locks still takes the line, as it did
// before there were any.
int lock_log(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace

log_reader::log_reader(const char* path, std::size_t tail, std::size_t chunk)
    : fd_(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
      chunk_(chunk > 0 ? chunk : default_chunk) {
    if (fd_ < 0) {
        status_ = {errno == ENOENT ? log_status::missing : log_status::unreadable, errno};
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        status_ = {log_status::unreadable, errno};
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        status_ = {log_status::unreadable, EINVAL};
        return;
    }
    // Begun in the middle of the file, the first line read is the end of one cut off.
    if (tail > 0 && st.st_size > static_cast<off_t>(tail)) {
        if (::lseek(fd_, st.st_size - static_cast<off_t>(tail), SEEK_SET) < 0) {
            status_ = {log_status::unreadable, errno};
            return;
        }
        skipping_ = true;
    }
    buf_.reset(new char[chunk_ + log_line_most + 1]);
    at_ = end_ = buf_.get();
}

log_reader::~log_reader() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Moves the start of a line cut by the end of the last read to the front of the buffer and reads
// on after it; false once the file cannot be read. A line that has grown past the longest one
// there may be is let go of, and passed over up to its end.
bool log_reader::fill() {
    std::size_t held = static_cast<std::size_t>(end_ - at_);
    if (skipping_ || held > log_line_most) {
        skipping_ = true;
        held = 0;
    } else if (held > 0) {
        std::memmove(buf_.get(), at_, held);
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.get() + held, chunk_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status_ = {log_status::unreadable, errno};
            return false;
        }
        ended_ = n == 0;
        at_ = buf_.get();
        end_ = buf_.get() + held + n;
        return true;
    }
}

bool log_reader::next(std::string_view& line) {
    if (status_.status != log_status::ok)
        return false;
    for (;;) {
        const char* start = at_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - start));
        if (!nl && ended_) {
            // A last line without its line break, as a write cut short leaves it, is damaged and
            // would be passed over anyway, but a whole one is read.
            if (skipping_ || start == end_)
                return false;
            nl = end_;
        } else if (!nl) {
            if (!fill())
                return false;
            continue;
        }
        at_ = nl == end_ ? end_ : nl + 1;
        const auto n = static_cast<std::size_t>(nl - start);
        if (skipping_ || n > log_line_most) {
            skipping_ = false;
            continue;
        }
        line = std::string_view(start, n);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        return true;
    }
}

log_scan scan_log(const char* path, const std::function<void(std::string_view)>& line) {
    log_reader r(path);
    for (std::string_view l; r.next(l);)
        line(l);
    return r.status();
}

int append_log_line(const char* path, std::string_view line) {
    // The reader passes over a line longer than it holds, CR included.
    if (line.size() + 1 > log_line_most)
        return EMSGSIZE;
    if ((line.starts_with("measure ") && !parse_measure_line(line)) ||
        (line.starts_with("mark ") && !parse_mark_line(line)) ||
        (line.starts_with("correction ") && !parse_correction_line(line)))
        return EOVERFLOW;
    constexpr int flags = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A log made now is told apart from one that was there, since its directory must then be
    // flushed too. Read as well as write, to see how the last line ends; a log one may only
    // write to is still written.
    bool created = true;
    bool readable = true;
    int raw = ::open(path, O_RDWR | O_CREAT | O_EXCL | flags, 0666);
    if (raw < 0 && errno == EEXIST) {
        created = false;
        raw = ::open(path, O_RDWR | flags);
        if (raw < 0 && errno == EACCES) {
            readable = false;
            raw = ::open(path, O_WRONLY | flags);
        }
    }
    fd_guard fd(raw);
    if (fd.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // Where the log ends is looked at only once the lock is held.
    if (const int err = lock_log(fd.get()))
        return err;
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    std::string text;
    char last = '\n';
    // A log that fails to give its last byte is failing: a line appended to it could join a
    // line cut short.
    if (readable && st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) < 0)
        return errno;
    if (last != '\n')
        text = "\r\n";
    text.append(line);
    text += "\r\n";
    if (const int err = append_whole(fd.get(), text, st.st_size))
        return err;
    if (created)
        if (const int err = sync_directory_of(path))
            return err;
    return fd.close();
}

std::optional<logged_mark> find_logged_mark(const mark_record& mark, const char* path) {
    log_reader r(path, log_read_limit);
    std::optional<logged_mark> found;
    for (std::string_view line; r.next(line);)
        if (auto m = parse_mark_line(line); m && m->mark == mark)
            found = std::move(m);
    if (r.status().status != log_status::ok)
        return std::nullopt;
    return found;
}

}  // namespace kronlog
