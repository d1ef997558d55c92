// The typed line on any keys, with each caller's reading of it: the bare entry, then set_time,
// set_date and the accuracy dialogue's reference, each checked against what a reader written
// independently here makes of the same keys.
//
// The first byte of an input holds switches (bit 0: the clock refuses to be set; bit 1: a time
// service steers it); every further byte is one key, and the harness presses Enter after them.
//
// The accuracy dialogue reads its mark from the current directory, so the harness steps into a
// directory of its own for that call: give libFuzzer absolute paths.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/logfile.hpp"
#include "core/markfile.hpp"
#include "fake_clock.hpp"
#include "platform/console.hpp"
#include "platform/mark_io.hpp"
#include "platform/replace_file.hpp"
#include "terminal_script.hpp"
#include "ui/accuracy.hpp"
#include "ui/entry.hpp"
#include "ui/setclock.hpp"
#include "fuzz_check.hpp"

namespace {

namespace script = kronlog::script;
namespace fake_clock = kronlog::fake_clock;
using kronlog::entry_size;

constexpr int stored_most = entry_size - 1;

std::time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// The mark the dialogue measures from, and what the clock reads whenever a case starts: 40 days
// and 5.5 seconds later.
constexpr int mark_year = 1990, mark_month = 3, mark_day = 1;
constexpr long mark_hour = 12;
std::time_t clock_start_sec;
constexpr long clock_start_nsec = 500'000'000;

char mark_dir[] = "/tmp/kronlog-fuzz-entry-XXXXXX";
std::string mark_path;
std::string log_path;
int home_fd = -1;
int mark_dir_fd = -1;

void remove_mark_dir() {
    ::unlink(mark_path.c_str());
    ::unlink(log_path.c_str());
    ::rmdir(mark_dir);
}

// Runs the accuracy dialogue in the directory holding the mark, and comes back even when the
// script runs dry.
class in_mark_dir {
public:
    in_mark_dir() { require(::fchdir(mark_dir_fd) == 0, "cannot enter the mark directory"); }
    in_mark_dir(const in_mark_dir&) = delete;
    in_mark_dir& operator=(const in_mark_dir&) = delete;
    ~in_mark_dir() { require(::fchdir(home_fd) == 0, "cannot leave the mark directory"); }
};

void start_case(std::string_view keys, int refuse, bool synchronised) {
    script::clear();
    kronlog::screen_reset(kronlog::console_screen());
    fake_clock::reset(clock_start_sec, clock_start_nsec);
    fake_clock::refuse = refuse;
    fake_clock::synchronised = synchronised;
    // Each measurement appends to the log; a case must not read what the ones before it wrote.
    ::unlink(log_path.c_str());
    script::type(keys);
}

// What a line of keys leaves in the entry, read as a user's editing: Backspace takes back the
// last character, a 0 and the key after it (a function key's scan code) are dropped, other
// control keys are dropped, and at most 19 characters are kept; Escape gives the line up. used
// counts the keys the line took, its Enter or Escape included (all of them if neither ends it).
struct entry_line {
    std::string stored;  // what is echoed; nothing is stored of a line given up
    std::size_t used;
    bool ended;      // an Enter or an Escape ended it, rather than the keys running out
    bool cancelled;  // an Escape
};

entry_line entry_model(std::string_view keys) {
    entry_line line{"", keys.size(), false, false};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto c = static_cast<unsigned char>(keys[i]);
        if (c == '\r' || c == 0x1B) {
            line.used = i + 1;
            line.ended = true;
            line.cancelled = c == 0x1B;
            break;
        }
        if (c == 0)
            ++i;
        else if (c == '\b')
            line.stored.erase(line.stored.empty() ? 0 : line.stored.size() - 1);
        else if (c >= ' ' && c != 0x7F && line.stored.size() < stored_most)
            line.stored += static_cast<char>(c);
    }
    return line;
}


std::string cleaned(std::string line) {
    for (char& c : line)
        if (c < '0' || c > '9')
            c = ' ';
    return line;
}

// Up to three numbers by strtoull, which saturates as the entry's scanner promises to; 4 when a
// fourth follows them.
int reference_scan(const std::string& clean_line, std::uint64_t (&n)[3]) {
    const char* p = clean_line.c_str();
    int found = 0;
    while (found < 3) {
        while (*p == ' ')
            ++p;
        if (*p < '0' || *p > '9')
            break;
        char* end = nullptr;
        errno = 0;
        n[found++] = std::strtoull(p, &end, 10);
        p = end;
    }
    while (*p == ' ')
        ++p;
    return found == 3 && *p >= '0' && *p <= '9' ? 4 : found;
}

bool leap(std::uint64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

std::uint64_t month_length(std::uint64_t m, std::uint64_t y) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : static_cast<std::uint64_t>(lengths[m - 1]);
}

// Returns false when the keys run out before an Enter ends the line (a function key's 0 took the
// Enter as its scan code): the entry must then still be waiting for a key.
bool check_entry(const std::string& keys) {
    start_case(keys + '\r', 0, false);
    const kronlog::screen start = kronlog::console_screen();
    const entry_line model = entry_model(keys + '\r');

    char line[entry_size];
    std::memset(line, 'x', sizeof line);
    int count = -1;
    try {
        count = kronlog::read_entry(line);
    } catch (const script::exhausted&) {
        require(!model.ended, "the entry waited for a key after its Enter");
        return false;
    }
    require(model.ended, "the entry ended without an Enter");
    if (model.cancelled) {
        require(count == kronlog::entry_cancelled && line[0] == '\0',
                "a line given up with Escape was not told so");
        require(script::left() == static_cast<int>(keys.size() + 1 - model.used),
                "the entry took keys after Escape");
        return true;
    }
    const std::string& expect = model.stored;
    require(count == static_cast<int>(expect.size()), "stored count differs");
    require(std::memcmp(line, expect.data(), expect.size()) == 0, "stored keys differ");
    require(line[count] == '\0', "the stored line is not terminated");
    require(script::left() == static_cast<int>(keys.size() + 1 - model.used),
            "the entry took keys after Enter");

    // What is echoed is what is stored, then Enter; the clock runs at column 50 of row 1.
    kronlog::screen echo = start;
    kronlog::screen_write(echo, expect.data(), expect.size());
    kronlog::screen_write(echo, "\r", 1);
    const kronlog::screen& shown = kronlog::console_screen();
    for (int x = 50; x < 70; ++x)
        echo.cells[0][x - 1] = shown.cells[0][x - 1];
    require(std::memcmp(echo.cells, shown.cells, sizeof echo.cells) == 0 && echo.x == shown.x &&
                echo.y == shown.y && echo.bells == shown.bells,
            "the echo differs from the stored keys");

    kronlog::clean_entry(line, count);
    const std::string clean = cleaned(expect);
    require(std::memcmp(line, clean.data(), clean.size()) == 0, "cleaning differs");
    require(line[count] == '\0', "cleaning lost the terminator");

    std::uint64_t n[3] = {}, ref[3] = {};
    const int found = kronlog::scan_numbers(line, n);
    const int ref_found = reference_scan(clean, ref);
    require(found == ref_found, "scan found a different count of numbers");
    for (int i = 0; i < found && i < 3; ++i)
        require(n[i] == ref[i], "scan read a different number");

    // No entry holds a number past 64 bits, so the scanner's saturation is tried on all the keys.
    const std::string all_clean = cleaned(keys);
    const int all_found = kronlog::scan_numbers(all_clean.c_str(), n);
    require(all_found == reference_scan(all_clean, ref), "long scan found a different count");
    for (int i = 0; i < all_found && i < 3; ++i)
        require(n[i] == ref[i], "long scan read a different number");
    return true;
}

// The numbers a setting caller takes from its line, or false when there are not three. An empty
// line is told apart: it alone is skipped without a word.
bool setting_numbers(const std::string& keys, std::uint64_t (&n)[3], bool& empty) {
    const entry_line model = entry_model(keys + '\r');
    const std::string line = model.cancelled ? std::string() : model.stored;
    empty = line.empty();
    return reference_scan(cleaned(line), n) == 3;
}

void check_clock_result(const kronlog::entry_result& r, bool cancelled, bool empty, bool sets,
                        int refuse, std::time_t sec, long nsec) {
    using kronlog::entry_status;
    if (cancelled) {
        require(r.status == entry_status::cancelled, "a line given up was not told so");
        require(fake_clock::sets == 0, "the clock was set from a line given up");
        return;
    }
    if (!sets) {
        require(r.status == (empty ? entry_status::skipped : entry_status::invalid),
                empty ? "an empty line was not skipped" : "a line not understood was not told");
        require(fake_clock::sets == 0, "the clock was set from a line that should not set it");
        return;
    }
    if (refuse) {
        require(r.status == entry_status::refused && r.error == refuse,
                "a refusal was not reported");
        require(fake_clock::sets == 0, "a refused setting counted as taken");
        return;
    }
    require(r.status == entry_status::set && r.error == 0, "a taken setting reported no success");
    require(fake_clock::sets == 1, "the clock was not set once");
    require(fake_clock::now.tv_sec == sec && fake_clock::now.tv_nsec == nsec,
            "the clock was set to the wrong moment");
}

void check_set_time(const std::string& keys, int refuse) {
    start_case(keys + '\r', refuse, false);
    const kronlog::entry_result r = kronlog::set_time();
    std::uint64_t n[3];
    bool empty = false;
    const bool sets = setting_numbers(keys, n, empty) && n[0] <= 23 && n[1] <= 59 && n[2] <= 59;
    const std::time_t midnight = clock_start_sec - clock_start_sec % 86400;
    check_clock_result(r, entry_model(keys + '\r').cancelled, empty, sets, refuse,
                       sets ? midnight + static_cast<std::time_t>(n[0] * 3600 + n[1] * 60 + n[2])
                            : 0,
                       0);
}

void check_set_date(const std::string& keys, int refuse) {
    start_case(keys + '\r', refuse, false);
    const kronlog::entry_result r = kronlog::set_date();
    std::uint64_t n[3];
    bool empty = false;
    const bool sets = setting_numbers(keys, n, empty) && n[0] >= 1 && n[0] <= 12 &&
                      n[2] >= 1980 && n[2] <= 2099 && n[1] >= 1 &&
                      n[1] <= month_length(n[0], n[2]);
    const std::time_t sec =
        sets ? utc(static_cast<int>(n[2]), static_cast<int>(n[0]), static_cast<int>(n[1])) +
                   clock_start_sec % 86400
             : 0;
    check_clock_result(r, entry_model(keys + '\r').cancelled, empty, sets, refuse, sec,
                       clock_start_nsec);
}

// Text of a screen row from a column to the end of the row.
std::string row_from(int row, int col) { return script::row_text(row).substr(col - 1); }

// A notice of a row from where it begins: from column 10, or further left when it is too long to
// end by the last column; all blanks when the row is blank.
std::string notice_at(int row) {
    const std::string text = script::row_text(row);
    const std::size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? text : text.substr(start);
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void check_accuracy(const std::string& keys, bool synchronised) {
    // Two Enters end both lines whatever the keys were; then the key pressed at the reference
    // moment and the key that closes the results.
    const std::string pressed = keys + "\r\r" + "xxxx";
    start_case(pressed, 0, synchronised);
    bool ran_dry = false;
    try {
        const in_mark_dir here;
        kronlog::accuracy();
    } catch (const script::exhausted&) {
        // Function keys among the last keys took the closing keys: the results are on screen.
        ran_dry = true;
    }
    require(fake_clock::sets == 0, "the accuracy dialogue set the clock");

    const bool measured = ::access(log_path.c_str(), F_OK) == 0;
    const std::string notice = notice_at(18);
    const entry_line first = entry_model(pressed);
    if (!first.ended) {
        // A function key's 0 took an Enter as its scan code: the dialogue still waits for one.
        require(ran_dry, "the dialogue went on without the Enter of a line");
        return;
    }
    if (first.cancelled) {
        require(!measured && notice.find_first_not_of(' ') == std::string::npos,
                "Escape in the time did not give the measurement up");
        return;
    }
    std::uint64_t t[3], d[3];
    const bool time_ok =
        reference_scan(cleaned(first.stored), t) == 3 && t[0] <= 23 && t[1] <= 59 && t[2] <= 59;
    // The time is refused as soon as it is entered, from column 1: the line takes the row.
    if (!time_ok) {
        require(starts_with(row_from(18, 1), "Reference time not understood"),
                "no notice of the time");
        require(!measured, "a refused time was measured");
        return;
    }
    const entry_line second = entry_model(std::string_view(pressed).substr(first.used));
    if (!second.ended) {
        require(ran_dry, "the dialogue went on without the Enter of a line");
        return;
    }
    if (second.cancelled) {
        require(!measured && notice.find_first_not_of(' ') == std::string::npos,
                "Escape in the date did not give the measurement up");
        return;
    }
    const bool date_ok = reference_scan(cleaned(second.stored), d) == 3 && d[0] >= 1 &&
                         d[0] <= 12 && d[2] >= 1980 && d[2] <= 2099 && d[1] >= 1 &&
                         d[1] <= month_length(d[0], d[2]);
    if (!date_ok) {
        require(starts_with(notice, "Reference date not understood"), "no notice of the date");
        require(!measured, "a refused date was measured");
        return;
    }

    // The reference against the mark and the clock, with days counted by the C library. A day of
    // the month past the month's end runs on into the next, as the dialogue takes it.
    const std::time_t mark_midnight = utc(mark_year, mark_month, mark_day);
    const std::int64_t ref_midnight = utc(static_cast<int>(d[2]), static_cast<int>(d[0]),
                                          static_cast<int>(d[1]));
    const std::int64_t b0 = mark_hour * 3600;
    const std::int64_t b1 = clock_start_sec - mark_midnight;
    const std::int64_t b2 = ref_midnight - mark_midnight + static_cast<std::int64_t>(t[0]) * 3600 +
                            static_cast<std::int64_t>(t[1]) * 60 + static_cast<std::int64_t>(t[2]);
    const std::int64_t s = (b2 - b1) * 100 - clock_start_nsec / 10'000'000;
    const std::int64_t days = (b2 - b0) / 86400;
    // A first strike farther from the mark's offset than the most a running clock drifts (500
    // ppm of the time since the mark) and six bounds of the two key presses' 0.1 s, and than
    // 2 s, is left out of the fit, and told so with its id, at the bottom; one before the mark
    // is told there too.
    const std::string bottom = notice_at(25);
    const double drifted = 500e-6 * static_cast<double>(b2 - b0);
    const double allowed = std::max(drifted + 6 * std::sqrt(0.02), 2.0);
    if (b2 < b0)
        require(starts_with(bottom, "The reference is before the mark"),
                "no word of a reference before the mark");
    else if (b2 > b0 && std::fabs(static_cast<double>(s) / 100) > allowed)
        require(starts_with(bottom, "Left out") &&
                    bottom.find("; to fit it: kronlog --include ") != std::string::npos,
                "no word of a far reference");
    else
        require(bottom.find_first_not_of(' ') == std::string::npos, "a doubt without a cause");
    if (days == 0) {
        require(starts_with(notice, "A day has not yet passed"), "no notice of a short span");
        return;
    }
    require(starts_with(notice, "Your real time clock is off by"), "no result shown");
    char per_day[400];
    std::snprintf(per_day, sizeof per_day, "%lf seconds per day",
                  static_cast<double>(s) / static_cast<double>(days) / -100.0);
    const std::string shown = row_from(19, 41);
    const std::size_t compared = std::min(std::strlen(per_day), shown.size());
    require(shown.compare(0, compared, per_day, compared) == 0, "wrong seconds per day");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every case reads the clock in one zone, so the expected moments need no time zone rules.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_start_sec = utc(1990, 4, 10, 12, 0, 5);

    require(::mkdtemp(mark_dir) != nullptr, "cannot make the mark directory");
    mark_path = std::string(mark_dir) + "/" + kronlog::mark_file_name;
    log_path = std::string(mark_dir) + "/" + kronlog::log_file_name;
    const kronlog::time t{.ti_min = 0, .ti_hour = mark_hour, .ti_hund = 0, .ti_sec = 0};
    const kronlog::date d{.da_year = mark_year, .da_day = mark_day, .da_mon = mark_month};
    const std::string mark = kronlog::format_mark(kronlog::mark_of(t, d));
    require(kronlog::replace_file(mark_path.c_str(), mark) == 0, "cannot write the mark");
    std::atexit(remove_mark_dir);
    home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mark_dir_fd = ::open(mark_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(home_fd >= 0 && mark_dir_fd >= 0, "cannot open the directories");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int switches = data[0];
    const std::string keys(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int refuse = (switches & 1) ? EPERM : 0;

    if (check_entry(keys)) {
        check_set_time(keys, refuse);
        check_set_date(keys, refuse);
    }
    check_accuracy(keys, (switches & 2) != 0);
    return 0;
}
