// The words of the mark file and the log: what stands in the way of reading or writing them, and
// what became of the mark a new one replaces.
#include <cerrno>
#include <cstring>

#include "core/logfile.hpp"
#include "core/words.hpp"

namespace kronlog {

namespace {

// The columns of a screen row. The amounts taken from it below are the lengths of the fixed words
// around a variable part.
constexpr std::size_t row_width = 80;

// Why the log did not take a line, after its name and a colon; a link is told apart by each.
std::string log_write_reason(int err) {
    // These two codes are given words about the log line itself, since the system's text for them
    // would speak of other things. Callers deal with ELOOP before coming here.
    return err == EOVERFLOW  ? "a figure too large to be read back"
           : err == EMSGSIZE ? "a line too long to be read back"
                             : std::strerror(err);
}

}  // namespace

// The missing status is tested before the error code, and whatever else comes in is told as a
// failed read. The text has no full stop, as unread_log_checks_text adds its own.
std::string log_problem(const log_scan& r) {
    if (r.status == log_status::missing)
        return std::string("there is no ") + log_file_name + " here: mark the time first";
    if (r.error == ELOOP)
        return std::string(log_file_name) + " is a symbolic link: not read";
    if (r.error == EINVAL)
        return std::string(log_file_name) + " is not a regular file: not read";
    return std::string("cannot read ") + log_file_name + ": " + std::strerror(r.error);
}

// A whole sentence with its full stop, where log_write_failure gives a clause for use inside a
// longer one.
std::string log_write_problem(int err) {
    if (err == ELOOP)
        return std::string(log_file_name) + " is a symbolic link.";
    return std::string(log_file_name) + ": " + log_write_reason(err) + ".";
}

std::string log_write_failure(int err) {
    return std::string("cannot write ") + log_file_name + ": " +
           (err == ELOOP ? "it is a symbolic link" : log_write_reason(err));
}

// EINVAL gets words of its own here, because "Invalid argument" would not tell the user that the
// path leads to something other than a regular file.
std::string metrics_write_failure(const std::string& path, int err) {
    return "cannot write " + shown(path) + ": " +
           (err == ELOOP     ? "it is a symbolic link"
            : err == EINVAL  ? "it is not a regular file"
                             : std::strerror(err));
}

// Cuts from the front, since the end of a path tells more about where one is. With room for 45, a
// path of 50 characters becomes three dots and its last 42.
std::string fit_directory(const std::string& dir, std::size_t room) {
    if (dir.size() <= room)
        return dir;
    // With so little room only dots fit. The test also keeps room - 3 below from wrapping round to
    // a huge unsigned number.
    if (room <= 3)
        return std::string(room, '.');
    return "..." + dir.substr(dir.size() - (room - 3));
}

// An empty result means the mark is usable. The voice decides on the form: a clause for the
// command line, a sentence cut to the row for the menu, and a sentence with a shorter directory
// for the dialogue.
std::string mark_problem(const mark_read& m, voice v, const std::string& dir) {
    const bool command_line = v == voice::command_line;
    // The menu's line runs from column 20 but may take the row from column 1; the dialogue's
    // notice keeps to the room its row leaves.
    const bool menu = v == voice::menu;
    switch (m.status) {
    case mark_status::ok:
        return {};
    case mark_status::missing:
        if (command_line)
            return std::string("there is no mark yet (") + mark_file_name +
                   "): mark the time first";
        // The 16 are the 15 characters of "No mark yet in " and the full stop, which leaves 64 for
        // the directory. Changing the words means changing the number.
        return (menu ? "No mark yet in " + fit_directory(dir, row_width - 16)
                     : "There is no mark yet in " + fit_directory(dir, 45)) +
               ".";
    case mark_status::damaged:
        if (command_line)
            return std::string(mark_file_name) + " holds no usable mark";
        // The fixed words take 26 of the 37 columns, so the row holds as long as the mark file's
        // name has at most 11 characters.
        return std::string(mark_file_name) + " in " +
               fit_directory(dir, menu ? row_width - 37 : 37) + " holds no usable mark.";
    case mark_status::unreadable:
        break;
    }
    const std::string why = std::strerror(m.error);
    if (command_line)
        return std::string("cannot read ") + mark_file_name + ": " + why;
    if (!menu && m.error == ELOOP)
        return std::string(mark_file_name) + " is a symbolic link: not read.";
    // Only the system's words are cut in the menu, so that the file's name and the full stop stay.
    return std::string("Cannot read ") + mark_file_name + ": " +
           (menu ? why.substr(0, row_width - 26) : why) + ".";
}

// An empty result means that nothing stood in the way of keeping the old mark.
std::string mark_not_kept(previous_mark previous, bool restoring) {
    if (previous == previous_mark::unreadable)
        return restoring ? "the mark there cannot be read to keep it"
                         : std::string(mark_file_name) + " cannot be read to keep its mark";
    if (previous == previous_mark::not_kept)
        return std::string(restoring ? "the mark there" : "the old mark") + " cannot be kept as " +
               backup_file_name;
    return {};
}

std::string mark_not_written(int err, voice v) {
    return std::string(v == voice::command_line ? "the" : "The") + " mark was not written: " +
           mark_file_name + ": " + std::strerror(err) + (v == voice::command_line ? "" : ".");
}

std::string marked_text(const mark_record& k) { return "Marked " + date_time_text(k); }

// The clause brings its own semicolon, so it can be put straight after other words, and is empty
// where there is nothing to add.
std::string replaced_mark_clause(previous_mark previous) {
    if (previous == previous_mark::kept)
        return std::string("; the old mark is kept as ") + backup_file_name;
    if (previous == previous_mark::link)
        return std::string("; the link ") + mark_file_name + " is replaced";
    return {};
}

}  // namespace kronlog
