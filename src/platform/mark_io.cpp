#include "platform/mark_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio.hpp"
#include "platform/log_io.hpp"
#include "platform/replace_file.hpp"

namespace kronlog {

namespace {

struct small_file {
    mark_status status;
    int error;
    std::string bytes;
};

// Reads path whole if it is a regular file of at most mark_file_most bytes, and gives its
// status in st. A symbolic link is not followed: it is unreadable with ELOOP, whatever it leads
// to. Opening without blocking keeps a FIFO from holding kronlog until a writer comes; anything
// but a regular file,
// and a file longer than a mark could ever be, is damaged without another byte read.
small_file read_small(const char* path, struct stat& st) {
    fd_guard fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return {errno == ENOENT ? mark_status::missing : mark_status::unreadable, errno, {}};
    if (::fstat(fd.get(), &st) != 0)
        return {mark_status::unreadable, errno, {}};
    if (!S_ISREG(st.st_mode) || st.st_size > mark_file_most)
        return {mark_status::damaged, 0, {}};
    // One byte more than is allowed tells a file that has grown since fstat.
    std::string bytes(static_cast<std::size_t>(mark_file_most) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {mark_status::unreadable, errno, {}};
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > static_cast<std::size_t>(mark_file_most))
        return {mark_status::damaged, 0, {}};
    bytes.resize(got);
    return {mark_status::ok, 0, bytes};
}

}  // namespace

namespace {

// What keeping the mark in kronlog.dat came to, and the owner its replacement takes.
struct kept_mark {
    int error;  // 0, or the errno that keeps kronlog.dat from being replaced
    previous_mark previous;
    file_owner like;
};

kept_mark keep_mark() {
    struct stat st {};
    const small_file old = read_small(mark_file_name, st);
    previous_mark fate = previous_mark::none;
    if (old.status == mark_status::unreadable && old.error == ELOOP) {
        fate = previous_mark::link;
    } else if (old.status == mark_status::unreadable) {
        // A mark, for all kronlog can tell: replacing it would lose it.
        return {old.error, previous_mark::unreadable, {}};
    } else if (old.status == mark_status::ok &&
               parse_mark_text(old.bytes).status == mark_status::ok) {
        // Only a mark is kept: a damaged file kept would take the place of the older mark there.
        if (const int err = replace_file_as(backup_file_name, old.bytes, owner_of(st)))
            return {err, previous_mark::not_kept, {}};
        fate = previous_mark::kept;
    }
    return {0, fate, S_ISREG(st.st_mode) ? owner_of(st) : file_owner{}};
}

}  // namespace

replace_outcome replace_mark(std::string_view bytes) {
    const kept_mark k = keep_mark();
    if (k.error)
        return {k.error, k.previous};
    return {replace_file_as(mark_file_name, bytes, k.like), k.previous};
}

mark_outcome mark(const network_offset* offset) {
    mark_outcome m{};
    m.at = clock_now();
    clock_fields(m.at, m.t, m.d);
    const mark_record k = mark_of(m.t, m.d);
    const kept_mark kept = keep_mark();
    m.previous = kept.previous;
    if ((m.error = kept.error))
        return m;
    const clock_state s = read_clock_state();
    m.logged = append_log_line(log_file_name, offset ? format_mark_line(k, m.at, s, *offset)
                                                     : format_mark_line(k, m.at, s));
    m.error = replace_file_as(mark_file_name, format_mark(k), kept.like);
    return m;
}

mark_read read_mark() {
    struct stat st {};
    small_file f = read_small(mark_file_name, st);
    if (f.status != mark_status::ok)
        return {f.status, f.error, {}};
    return parse_mark_text(f.bytes);
}

}  // namespace kronlog
