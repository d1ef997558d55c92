// Replacing a small file whole without ever leaving a part-written one on the disk, for the mark
// file and its backup, and for the metrics file.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace kronlog {

// The permission bits and owner a new file takes over from the one it replaces.
struct file_owner {
    bool known;  // false: a file that was not there, or not a regular one
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

file_owner owner_of(const struct stat& st);

// Writes bytes as the whole new content of path without ever leaving a part-written file: an
// unnamed temporary file in its directory is written, flushed to disk, given a name and renamed
// over path (where the filesystem makes no unnamed file, a named one is written instead). The new
// file takes the permission bits and, where the process may give it, the owner of the regular
// file it replaces; a new one has the mode 0666 less the umask. A symbolic link at path is
// replaced, not followed. Returns 0, or the errno of the failure, with path untouched.
// Where the directory may not take a new file but path is a regular file that may be written,
// path itself is rewritten from the start in one write, padded with spaces to its old length so
// that it holds a whole file until it is cut to the new length and flushed: the one way left to
// write it, though a crash of the machine could then leave a part of it on the disk.
int replace_file(const char* path, std::string_view bytes);
// The same, the new file taking the mode and owner like rather than those of the file at path.
int replace_file_as(const char* path, std::string_view bytes, const file_owner& like);

// Writes bytes as the whole new content of path as replace_file does, but only ever as a new
// regular file renamed over it: a path that is there and is no regular file is refused (ELOOP for
// a symbolic link, EINVAL for a directory, a FIFO, a socket, a device or a file of the kernel's
// own filesystems, /proc and /sys among them), and so is a directory that takes no temporary
// file, with its errno. path is then untouched.
int replace_regular_file(const char* path, std::string_view bytes);

// Removes the temporary files of replacements that never finished (a process killed in the
// middle) from the current directory: regular files named as a temporary file is, and last
// written more than a minute ago, so that a replacement under way in another process keeps its
// own.
void remove_stale_temporaries();
// The same for the file at path, wherever it is: its own temporary files in its directory.
void remove_stale_temporaries_of(const std::string& path);

}  // namespace kronlog
