// The file calls of the code under test, seen and steered by a test. The unit tests are linked
// with these calls wrapped (see CMakeLists.txt); each goes on to the system as it was made unless
// a test has set a fault for it, and is written down while a test records.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kronlog::test {

struct file_faults {
    // While on, every call below is written down in order, its names as base names with a
    // temporary file's six random characters read as "tmp":
    //   "fsync file", "fsync directory", "link kronlog.dat.tmp",
    //   "rename kronlog.dat.tmp kronlog.dat"
    bool recording = false;
    std::vector<std::string> calls;
    int tmpfile_error = 0;   // an open of an unnamed file (O_TMPFILE) fails with this errno
    int mkostemp_error = 0;  // mkostemp fails with this errno
    // The next write to a regular file writes no more than this many bytes, and every write to
    // one after it fails with write_error; negative for no fault.
    long short_write = -1;
    int write_error = ENOSPC;
    // Every fsync of the regular file of this base name, or of any if it is empty, fails with
    // fsync_error; 0 for no fault.
    int fsync_error = 0;
    std::string fsync_error_in;
    int fsync_directory_error = 0;  // every fsync of a directory fails with this errno
    // A read of the file of this base name gives the bytes before offset read_error_at and then
    // fails with read_error, as a disk with a bad block in the middle of the file does; empty for
    // no fault.
    std::string read_error_in;
    long read_error_at = 0;
    int read_error = EIO;
    int fchown_error = 0;  // every fchown fails with this errno; 0 for no fault
    // Every linkat fails with this errno, as on a kernel that links an unnamed file by its
    // descriptor only for a privileged process, without /proc mounted (ENOENT); 0 for no fault.
    int linkat_error = 0;
    // Called before each open of the file of this base name with the number of opens of it
    // before this one, so that a test can change the file, or its faults, between two readings.
    std::string on_open_of;
    std::function<void(int)> on_open;
    int opens = 0;
};

// The faults in force. A file_faults_scope clears them when it begins and when it ends.
file_faults& faults();

class file_faults_scope {
public:
    file_faults_scope() { faults() = {}; }
    ~file_faults_scope() { faults() = {}; }
    file_faults_scope(const file_faults_scope&) = delete;
    file_faults_scope& operator=(const file_faults_scope&) = delete;
    file_faults* operator->() const { return &faults(); }
};

}  // namespace kronlog::test
