#include "core/markfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/fileio.hpp"

namespace kronlog {

namespace {

// Fills the temporary file and closes it; 0 or the errno of the first failure.
int fill_temporary(int raw_fd, std::string_view bytes) {
    fd_guard fd(raw_fd);
    // mkostemp made the file 0600; give it the mode a newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0)
        return errno;
    if (const int err = write_all(fd.get(), bytes))
        return err;
    if (::fsync(fd.get()) != 0)
        return errno;
    return fd.close();
}

// Makes the rename itself durable. A failure here loses nothing that is not already written.
void sync_directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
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
    if (const int err = write_all(fd.get(), bytes))
        return err;
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0)
        return errno;
    return fd.close();
}

struct small_file {
    mark_status status;
    int error;
    std::string bytes;
};

// Reads path whole if it is a regular file of at most mark_file_most bytes. Opening without
// blocking keeps a FIFO from holding kronlog until a writer comes; anything but a regular file,
// and a file longer than a mark could ever be, is damaged without another byte read.
small_file read_small(const char* path) {
    fd_guard fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return {errno == ENOENT ? mark_status::missing : mark_status::unreadable, errno, {}};
    struct stat st {};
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

mark_read parse_bytes(std::string bytes) {
    // fmemopen takes no empty buffer on every libc; an empty file holds no number anyway.
    if (bytes.empty())
        return {mark_status::damaged, 0, {}};
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size(), "r");
    if (!f)
        return {mark_status::unreadable, errno, {}};
    const mark_read r = parse_mark(f);
    std::fclose(f);
    return r;
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads one number as scanf's "%ld" would, saturating instead of overflowing. Returns false if
// no number starts after the white space.
bool scan_long(std::FILE* f, long long& value) {
    int c;
    do
        c = std::getc(f);
    while (is_space(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(f);
    }
    if (!is_digit(c)) {
        if (c != EOF)
            std::ungetc(c, f);
        return false;
    }
    long long v = 0;
    for (; is_digit(c); c = std::getc(f))
        v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (c - '0');
    if (c != EOF)
        std::ungetc(c, f);
    value = negative ? -v : v;
    return true;
}

}  // namespace

std::string format_mark(const time& t, const date& d) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%u %u %u %u\r\n%u %u %u", unsigned{t.ti_hour},
                                unsigned{t.ti_min}, unsigned{t.ti_sec}, unsigned{t.ti_hund},
                                unsigned{d.da_mon}, unsigned{d.da_day},
                                static_cast<unsigned>(d.da_year));
    return std::string(line, static_cast<std::size_t>(n));
}

int write_mark_file(const char* path, std::string_view bytes) {
    std::string tmp = std::string(path) + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return refused_by_directory(err) ? rewrite_in_place(path, bytes, err) : err;
    }
    int err = fill_temporary(fd, bytes);
    if (err == 0 && ::rename(tmp.c_str(), path) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    sync_directory_of(path);
    return 0;
}

replace_outcome replace_mark(std::string_view bytes) {
    replace_outcome r{};
    // Only a mark is kept: a damaged file kept would take the place of the older mark there.
    const small_file old = read_small(mark_file_name);
    if (old.status == mark_status::unreadable) {
        r.keep_error = old.error;  // a mark, for all kronlog can tell
    } else if (old.status == mark_status::ok && parse_bytes(old.bytes).status == mark_status::ok) {
        r.keep_error = write_mark_file(backup_file_name, old.bytes);
        r.kept_previous = r.keep_error == 0;
    }
    r.error = write_mark_file(mark_file_name, bytes);
    return r;
}

mark_outcome mark() {
    mark_outcome m{};
    m.at = clock_now();
    clock_fields(m.at, m.t, m.d);
    const replace_outcome r = replace_mark(format_mark(m.t, m.d));
    m.error = r.error;
    m.kept_previous = r.kept_previous;
    m.keep_error = r.keep_error;
    return m;
}

mark_read parse_mark(std::FILE* f) {
    long long v[7];
    for (long long& x : v)
        if (!scan_long(f, x))
            return {mark_status::damaged, 0, {}};
    const auto in = [](long long x, long long lo, long long hi) { return x >= lo && x <= hi; };
    if (!in(v[0], 0, 23) || !in(v[1], 0, 59) || !in(v[2], 0, 59) || !in(v[3], 0, 99) ||
        !in(v[4], 1, 12) || !in(v[5], 1, 31) || !in(v[6], first_year, last_year))
        return {mark_status::damaged, 0, {}};
    const auto n = [&](int i) { return static_cast<std::int32_t>(v[i]); };
    return {mark_status::ok, 0, {n(0), n(1), n(2), n(3), n(4), n(5), n(6)}};
}

mark_read read_mark() {
    small_file f = read_small(mark_file_name);
    if (f.status != mark_status::ok)
        return {f.status, f.error, {}};
    return parse_bytes(f.bytes);
}

}  // namespace kronlog
