// The log file on the disk: appending a line to it, and reading it back a line at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/logfile.hpp"

namespace kronlog {

// Hands out the lines of the log at path one at a time, in order, without their line breaks,
// reading the file once through one buffer of reads of chunk bytes: the only way kronlog reads
// its log. The file is opened without following a link or waiting on a FIFO or a device, and
// only a regular file is read. With a tail, only the last tail bytes of a longer file are read,
// from the first line that begins in them. A line longer than log_line_most is damaged and
// passed over without being held. A line is valid until the next call.
class log_reader {
public:
    static constexpr std::size_t default_chunk = 256 * 1024;

    explicit log_reader(const char* path, std::size_t tail = 0,
                        std::size_t chunk = default_chunk);
    log_reader(const log_reader&) = delete;
    log_reader& operator=(const log_reader&) = delete;
    ~log_reader();
    // The next line, or false at the end of the file or once it cannot be read.
    bool next(std::string_view& line);
    // Whether the file opened and was read to its end, and why not.
    log_scan status() const { return status_; }

private:
    bool fill();

    int fd_ = -1;
    std::size_t chunk_;
    log_scan status_{log_status::ok, 0};
    std::unique_ptr<char[]> buf_;
    const char* at_ = nullptr;   // the start of the next line in buf_
    const char* end_ = nullptr;  // the end of what was read
    bool skipping_ = false;      // inside a line not to be handed out: passed over up to its end
    bool ended_ = false;         // the file was read to its end
};

// Calls line for every line of the log at path, as log_reader hands them out.
log_scan scan_log(const char* path, const std::function<void(std::string_view)>& line);

// Appends line and a line break to path as one write, then flushes it to the disk: the line goes
// in whole or not at all, a write that fails part-way being cut off again. The file is created
// (mode 0666 less the umask) if need be, and its directory flushed then; a symbolic link is never
// followed and a file that is not a regular one is refused. A last line left without its line
// break (by a crash in the middle of a write) is ended first, so that it cannot swallow this one.
// A line that its own reader would not take back is refused before the file is opened, for it
// would vanish from every fit: one longer than log_line_most with EMSGSIZE, a mark, measure or
// correction line with a figure past what a line may hold with EOVERFLOW. Every append holds the
// log's advisory lock (flock) from before it looks at where the file ends until its line is
// flushed or cut off again, so that no failed append of one process cuts off another's line.
// 0, or the errno of the failure: ELOOP for a symbolic link.
int append_log_line(const char* path, std::string_view line);

// The last line of the log at path logged with mark, looked for in the last log_read_limit
// bytes; nothing when the log holds none or cannot be read.
std::optional<logged_mark> find_logged_mark(const mark_record& mark,
                                            const char* path = log_file_name);

}  // namespace kronlog
