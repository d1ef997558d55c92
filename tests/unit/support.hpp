// Helpers the unit tests share: instants and records to feed the clock, the text a screen row
// should read, files read and written whole, and guards for the process-wide state a test has to
// change (the time zone, the working directory) so that the next test starts from the same place.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/calendar.hpp"
#include "core/drift.hpp"
#include "platform/clock.hpp"

namespace kronlog::test {

// Seconds since the epoch of a UTC date and time. Worked out by the calendar alone, so it does
// not depend on TZ, which the tests change.
inline std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    namespace chr = std::chrono;
    const chr::sys_days midnight{chr::year{year} / chr::month{static_cast<unsigned>(month)} /
                                 chr::day{static_cast<unsigned>(day)}};
    const chr::sys_seconds t =
        midnight + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second};
    return static_cast<std::time_t>(t.time_since_epoch().count());
}

inline time make_time(int hour, int min, int sec, int hund) {
    time t{};
    t.ti_hour = static_cast<std::uint8_t>(hour);
    t.ti_min = static_cast<std::uint8_t>(min);
    t.ti_sec = static_cast<std::uint8_t>(sec);
    t.ti_hund = static_cast<std::uint8_t>(hund);
    return t;
}

inline date make_date(int mon, int day, int year) {
    date d{};
    d.da_mon = static_cast<std::uint8_t>(mon);
    d.da_day = static_cast<std::uint8_t>(day);
    d.da_year = static_cast<std::int16_t>(year);
    return d;
}

// A whole screen row as it reads when text starts at the given column: blanks before it and
// after it, up to the 80th column.
inline std::string pad(int column, const std::string& text) {
    std::string row = std::string(static_cast<std::size_t>(column - 1), ' ') + text;
    row.resize(80, ' ');
    return row;
}

// The file's bytes, or nothing when it cannot be opened: a test that expects no file can say so.
inline std::optional<std::string> file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file with exactly these bytes, as a mark file is prepared before the code under
// test reads it.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.is_open()) << "cannot open " << path;
    out << bytes;
    out.close();
    EXPECT_FALSE(out.fail()) << "cannot write " << path;
}

// Sets TZ for as long as it lives, then puts back what the test runner had, unset included:
// localtime() reads TZ, and a zone left behind would shift every later test's local time.
class tz_scope {
public:
    explicit tz_scope(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            previous_ = tz;
        set(zone);
    }
    ~tz_scope() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    tz_scope(const tz_scope&) = delete;
    tz_scope& operator=(const tz_scope&) = delete;

    // Another zone for the rest of the guard's life; the one restored stays the first one saved.
    void set(const char* zone) const {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// A fresh empty directory, the working directory for as long as the guard lives; afterwards the
// old working directory is back and the new one is gone with everything in it. kronlog keeps its
// mark in the working directory, and tests run in parallel, so each needs a directory of its own.
// It is made under /tmp rather than $TMPDIR: tests that give up root must still reach it.
// A failure to set it up is reported and leaves ok() false, which a fixture checks in SetUp.
class temp_cwd {
public:
    explicit temp_cwd(const char* prefix) {
        std::string templ = "/tmp/" + std::string(prefix) + "-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
            return;
        }
        path_ = templ;
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        if (ec) {
            ADD_FAILURE() << "getcwd: " << ec.message();
            return;
        }
        if (::chdir(path_.c_str()) != 0) {
            ADD_FAILURE() << "chdir " << path_ << ": " << std::strerror(errno);
            return;
        }
        entered_ = true;
    }
    ~temp_cwd() {
        if (entered_ && ::chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "chdir back to " << previous_ << ": " << std::strerror(errno);
        if (path_.empty())
            return;
        // A test may have taken away the directory's write permission, which would keep anyone
        // but root from emptying it.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    temp_cwd(const temp_cwd&) = delete;
    temp_cwd& operator=(const temp_cwd&) = delete;

    bool ok() const { return entered_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool entered_ = false;
};

// The rate of a measurement typed as calendar moments: the mark, the reference and the reading
// counted in hundredths from the start of the mark's day, the mark's hundredths counted, as
// wall-clock times of one and the same offset.
inline rate rate_of(const mark_record& mark, const moment& reference, const moment& reading) {
    const std::int64_t day = day_number(mark.ty0, mark.tmo0, mark.td0);
    const auto at = [&](const moment& m) {
        return ((day_number(m.ty, m.tmo, m.td) - day) * 86400 + m.th * 3600LL + m.tm * 60LL +
                m.ts) * 100 + m.ths;
    };
    const std::int64_t mark_at =
        (mark.th0 * 3600LL + mark.tm0 * 60LL + mark.ts0) * 100 + mark.ths0;
    return rate_between(mark_at, at(reference), at(reading));
}

// Closes a stream a test opened, such as the std::tmpfile() a command writes its answer to.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// What a command wrote to a stream, read back from its temporary file.
inline std::string text_of(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

}  // namespace kronlog::test
