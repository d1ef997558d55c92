// The menu driven by scripted keys: its screens, its dispatch and the mark it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fake_clock.hpp"
#include "file_faults.hpp"
#include "platform/console.hpp"
#include "support.hpp"
#include "terminal_script.hpp"
#include "ui/clockline.hpp"
#include "ui/menu.hpp"

namespace kronlog {

namespace {

using namespace test;

// 1 March 1990, 12:00:00.25: a mark taken of it reads "12 0 0 25".
const std::time_t start = utc(1990, 3, 1, 12, 0, 0);
constexpr long start_nsec = 250'000'000;

const char* const menu_lines[] = {
    "1. Set time and date",
    "2. Set time and date and mark time",
    "3. Mark time",
    "4. Accuracy",
    "5. Exit",
};

// Whether row 24 holds one of the menu's lines about the mark, from column 20: which one is
// checked where it matters.
bool is_mark_line(const std::string& row) {
    const std::size_t start_at = row.find_first_not_of(' ');
    if (start_at == std::string::npos || start_at > 19)
        return false;
    const std::string text = row.substr(start_at);
    for (const char* start : {"Mark: ", "No mark yet in ", "kronlog.dat in ", "Cannot read "})
        if (text.starts_with(start))
            return true;
    return false;
}

// What is wrong with the screen if it is not the freshly painted menu, else "". status is the
// line expected at row 22 from column 10, in the attribute selected after the menu.
std::string menu_faults(const std::string& status = "") {
    const screen& s = console_screen();
    std::ostringstream faults;
    for (int y = 1; y <= screen_rows; ++y) {
        std::string expected = y >= 5 && y <= 9 ? pad(20, menu_lines[y - 5]) : pad(1, "");
        if (y == 22 && !status.empty())
            expected = pad(10, status);
        if (y == 24 && is_mark_line(script::row_text(y)))
            expected = script::row_text(y);
        if (script::row_text(y) != expected)
            faults << "row " << y << " reads [" << script::row_text(y) << "]\n";
        for (int x = 1; x <= screen_cols; ++x) {
            const bool in_status = y == 22 && x >= 10 && x < 10 + static_cast<int>(status.size());
            if (script::attr_at(x, y) != (in_status ? 0x1C : 0x1E)) {
                faults << "attribute " << int{script::attr_at(x, y)} << " at " << x << "," << y
                       << "\n";
                break;
            }
        }
    }
    if (s.cursor_visible)
        faults << "the cursor shows\n";
    if (s.attr != 0x1C)
        faults << "attribute in force " << int{s.attr} << "\n";
    if (s.left != 1 || s.top != 1 || s.right != 80 || s.bottom != 25)
        faults << "the window is not the whole screen\n";
    return faults.str();
}

class UiMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        script::clear();
        screen_reset(console_screen());
        fake_clock::reset(start, start_nsec);
    }

    // Scripts the 5 that leaves, with at run just before the menu takes it, and two spare 5s, then
    // runs the menu. With the scripted terminal a menu that is left waiting for a key with none
    // to come would never return, so a menu that swallows a key it should not still ends, and
    // the test sees a spare key gone. Returns the keys left: 2 when every key went where it
    // should.
    static int run_menu_then_exit(std::function<void()> at = {}) {
        script::key('5', std::move(at));
        script::type("55");
        run_menu();
        return script::left();
    }

    tz_scope tz_{"UTC"};
    temp_cwd dir_{"kronlog-ui-menu"};
};

TEST_F(UiMenu, PaintsTheMenuOnBlueAndLeavesAClearedGreyScreenOnExit) {
    std::string faults = "5 never reached the menu";
    ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(); }), 2);
    EXPECT_EQ(faults, "");

    const screen& s = console_screen();
    for (int y = 1; y <= screen_rows; ++y)
        for (int x = 1; x <= screen_cols; ++x) {
            const cell& c = s.cells[y - 1][x - 1];
            ASSERT_TRUE(c.ch == ' ' && c.attr == 0x07) << "cell " << x << "," << y;
        }
    EXPECT_TRUE(s.cursor_visible);
    EXPECT_EQ(s.attr, 0x07);
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 1);
    EXPECT_FALSE(file_text("kronlog.dat")) << "leaving must not mark";
}

TEST_F(UiMenu, AKeyOtherThanOneToFiveRepaintsTheMenu) {
    // A stale tail of the clock line, as a shorter date leaves it, must go with the repaint.
    script::key('x', [] {
        gotoxy(50, 1);
        cprintf("12-31-1990  23:59:59");
        gotoxy(20, 15);
        cprintf("New time: ");
    });
    script::extended(59);
    script::key('\r');
    std::string faults = "5 never reached the menu";
    ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(); }), 2);
    EXPECT_EQ(faults, "");
}

TEST_F(UiMenu, APasteIsNoChoice) {
    // A reference time pasted at the menu, a mouse click on the choices, and a paste of every
    // choice: nothing is chosen, and the 5 typed after them leaves.
    script::bytes("\x1b[200~hello 12:00:00\r\x1b[201~");
    script::bytes("\x1b[M 3!\x1b[<0;21;8M\x1b[<0;21;8m");
    script::bytes("\x1b[200~12345\x1b[201~");
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_FALSE(file_text("kronlog.dat")) << "a paste marked";
    EXPECT_EQ(fake_clock::sets, 0) << "a paste set the clock";
}

TEST_F(UiMenu, APasteDoesNotDismissANotice) {
    script::type("1");
    script::type("25:00:00\r");
    script::bytes("\x1b[200~x5\x1b[201~");
    std::string row_22;
    script::key('\r', [&] { row_22 = script::row_text(22); });
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_NE(row_22, pad(1, "")) << "the paste took the notice away";
}

TEST_F(UiMenu, AKeyWaitingAtThePaintIsTakenWithoutDrawingTheClock) {
    // Typed ahead, the 1 is waiting when the menu is painted: the menu's clock is never drawn,
    // so the prompts appear in the attribute selected after the menu. (The clock the entries
    // keep running restores the attribute it found.)
    std::string top_row;
    unsigned char prompt_attr = 0;
    script::key('1', [&] { top_row = script::row_text(1); });
    script::type("\r");
    script::key('\r', [&] { prompt_attr = script::attr_at(20, 16); });
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(top_row, pad(1, ""));
    EXPECT_EQ(prompt_attr, 0x1C);
}

TEST_F(UiMenu, TheLiveClockShowsTheDateAndTimeAtColumnFiftyOfTheTopRow) {
    struct clock_case {
        std::time_t now;
        const char* shown;
    };
    const clock_case cases[] = {
        {utc(1990, 12, 31, 23, 59, 59), "12-31-1990  23:59:59"},
        {utc(1991, 1, 2, 3, 4, 5), "1-2-1991  03:04:05"},
    };
    for (const clock_case& c : cases) {
        SCOPED_TRACE(c.shown);
        script::clear();
        fake_clock::reset(c.now, 990'000'000);
        std::string top_row;
        std::string attrs;
        script::no_key();
        ASSERT_EQ(run_menu_then_exit([&] {
                      top_row = script::row_text(1);
                      for (int x = 1; x <= screen_cols; ++x)
                          attrs += static_cast<char>(script::attr_at(x, 1));
                  }),
                  2);
        EXPECT_EQ(top_row, pad(50, c.shown));
        // The text is padded to the width of the longest in the clock's attribute.
        EXPECT_EQ(attrs, std::string(49, '\x1E') + std::string(20, '\x1D') +
                             std::string(11, '\x1E'));
    }
}

TEST_F(UiMenu, AShorterDateErasesTheTailOfTheLongerOne) {
    fake_clock::reset(utc(1990, 12, 31, 23, 59, 59), 990'000'000);
    std::string top_row;
    script::no_key();
    script::no_key([] { fake_clock::now = {utc(1991, 1, 1, 0, 0, 0), 0}; });
    ASSERT_EQ(run_menu_then_exit([&] { top_row = script::row_text(1); }), 2);
    EXPECT_EQ(top_row, pad(50, "1-1-1991  00:00:00"));
}

// The menu comes back at once, with a line at row 22 saying what was marked, and the next key's
// repaint takes the line away.
TEST_F(UiMenu, MarkTimeWritesTheMarkAndSaysSoUntilTheNextKey) {
    struct status_case {
        const char* what;
        const char* old_file;  // kronlog.dat before, or nullptr
        const char* status;
        const char* backup;    // kronlog.dat~ after, or nullptr
    };
    const status_case cases[] = {
        {"a first mark", nullptr, "Marked 3-1-1990 12:00:00.25.", nullptr},
        {"a mark replacing another", "14 5 9 37\r\n7 3 1990",
         "Marked 3-1-1990 12:00:00.25; the old mark is kept as kronlog.dat~.",
         "14 5 9 37\r\n7 3 1990"},
        {"a damaged file is no mark to keep", "damaged", "Marked 3-1-1990 12:00:00.25.",
         nullptr},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        std::filesystem::remove("kronlog.dat");
        std::filesystem::remove("kronlog.dat~");
        if (c.old_file)
            write_file("kronlog.dat", c.old_file);

        std::string marked = "the key after 3 never came";
        script::key('3');
        script::key('x', [&] { marked = menu_faults(c.status); });
        std::string faults = "5 never reached the menu";
        ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(); }), 2);
        EXPECT_EQ(marked, "");
        EXPECT_EQ(faults, "") << "the next key's repaint takes the line away";
        EXPECT_EQ(file_text("kronlog.dat"), "12 0 0 25\r\n3 1 1990");
        if (c.backup) {
            EXPECT_EQ(file_text("kronlog.dat~"), c.backup);
        } else {
            EXPECT_FALSE(file_text("kronlog.dat~"));
        }
    }
}

// The line is written over the menu before the live clock, in the attribute the menu selects, so
// the attribute in force when the next action starts is as it was without it.
TEST_F(UiMenu, TheLineAfterAMarkLeavesTheLiveClockAndTheNextPromptAsTheyWere) {
    std::string top_row, row22;
    unsigned char prompt_attr = 0;
    script::key('3');
    script::no_key();
    script::key('1', [&] {
        top_row = script::row_text(1);
        row22 = script::row_text(22);
    });
    script::key('\r', [&] { prompt_attr = script::attr_at(20, 15); });
    script::type("\r");
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(top_row, pad(50, "3-1-1990  12:00:00"));
    EXPECT_EQ(row22, pad(10, "Marked 3-1-1990 12:00:00.25."));
    EXPECT_EQ(prompt_attr, 0x1D);
}

TEST_F(UiMenu, AFailedMarkSaysWhyAtRow22AndWaitsForEnter) {
    // Renaming over a directory fails even for root.
    ASSERT_EQ(mkdir("kronlog.dat", 0755), 0);
    std::string row22;
    script::key('3');
    script::type("12");
    script::key('\r', [&] { row22 = script::row_text(22); });
    std::string faults = "5 never reached the menu";
    ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(); }), 2);

    EXPECT_EQ(row22.substr(0, 9), std::string(9, ' '));
    EXPECT_NE(row22[9], ' ') << "the line starts at column 10";
    EXPECT_NE(row22.find(std::strerror(EISDIR)), std::string::npos) << row22;
    EXPECT_NE(row22.find("kronlog.dat"), std::string::npos) << row22;
    EXPECT_EQ(faults, "") << "the key after the notice repaints the menu";
}

// An old mark that cannot be kept stops the mark: rows 22 and 23 say what and why, every file
// stays as it was, nothing is logged, and the next key brings the menu back.
TEST_F(UiMenu, AnOldMarkThatCannotBeKeptStopsTheMarkAndSaysWhy) {
    const std::string old = "14 5 9 37\r\n7 3 1990";
    struct keep_case {
        const char* what;
        void (*prepare)();
        const char* row22;
        const char* row23;
    } const cases[] = {
        {"a directory where the backup goes",
         [] { ASSERT_EQ(mkdir("kronlog.dat~", 0755), 0); },
         "Not marked: the old mark cannot be kept as kronlog.dat~",
         "(Is a directory); move it away first. Press Enter."},
        {"a disk with no room for the backup", [] { faults().tmpfile_error = ENOSPC; },
         "Not marked: the old mark cannot be kept as kronlog.dat~",
         "(No space left on device); free some space first. Press Enter."},
        {"a disk that fails to flush the backup", [] { faults().fsync_error = EIO; },
         "Not marked: the old mark cannot be kept as kronlog.dat~",
         "(Input/output error); nothing was changed. Press Enter."},
        {"a bad block in the mark file",
         [] {
             faults().read_error_in = "kronlog.dat";
             faults().read_error_at = 4;
         },
         "Not marked: kronlog.dat cannot be read to keep its mark",
         "(Input/output error); move it away first. Press Enter."},
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        std::filesystem::remove_all("kronlog.dat~");
        write_file("kronlog.dat", old);
        file_faults_scope scope;
        c.prepare();
        std::string row22, row23;
        script::key('3');
        script::key('k');  // passed over: only Enter dismisses the notice
        script::key('\r', [&] {
            row22 = script::row_text(22);
            row23 = script::row_text(23);
        });
        std::string faults = "5 never reached the menu";
        ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(); }), 2);
        EXPECT_EQ(row22, pad(10, c.row22));
        EXPECT_EQ(row23, pad(10, c.row23));
        EXPECT_EQ(faults, "") << "the key after the notice repaints the menu";
        EXPECT_EQ(file_text("kronlog.dat"), old);
        EXPECT_FALSE(std::filesystem::exists("kronlog.log")) << "nothing was marked to log";
    }
}

// What a mark killed in the middle left behind is cleared away when the menu starts.
TEST_F(UiMenu, TheStartRemovesWhatAKilledMarkLeft) {
    write_file("kronlog.dat~.AbCd12", "12 0 0 0\r\n3 1 19");
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{now.tv_sec - 120, 0}, {now.tv_sec - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "kronlog.dat~.AbCd12", times, 0), 0);
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_FALSE(std::filesystem::exists("kronlog.dat~.AbCd12"));
}

// Every mark also logs the clock's state, read just after it.
TEST_F(UiMenu, MarkingLogsTheClockStateAtTheMark) {
    script::key('3');
    script::key('2');
    script::type("12:30:05\r3/15/1990\r");
    std::string row22, row23;
    ASSERT_EQ(run_menu_then_exit([&] {
                  row22 = script::row_text(22);
                  row23 = script::row_text(23);
              }),
              2);
    EXPECT_EQ(row22, pad(10, "Marked 3-15-1990 12:30:05.00; the old mark is kept as kronlog.dat~."))
        << "a logged mark repaints the menu at once";
    EXPECT_EQ(row23, pad(1, "")) << "the log took the mark";
    // The setting moved the clock away from the boot-time clock by what it was set by.
    const long long set_by = (utc(1990, 3, 15, 12, 30, 5) - start) * 1'000'000'000LL - start_nsec;
    EXPECT_EQ(file_text("kronlog.log"),
              std::string("mark mark=12,0,0,25,3,1,1990 utc=636292800.250000000 boot=") +
                  fake_clock::default_boot_id +
                  " rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x40\r\n"
                  "mark mark=12,30,5,0,3,15,1990 utc=637504205.000000000 boot=" +
                  fake_clock::default_boot_id + " rt-boot=" + std::to_string(set_by) +
                  " boot-mono=0 tick=10000 freq=0 hz=100 status=0x40\r\n");
    EXPECT_EQ(file_text("kronlog.dat"), "12 30 5 0\r\n3 15 1990");
}

// The mark is kept whatever happens to the log; row 23 says what the log's failure costs.
TEST_F(UiMenu, ALogThatCannotBeWrittenSaysTheChecksWillBeUnavailable) {
    struct log_case {
        const char* what;
        void (*prepare)();
        const char* says;
    } const cases[] = {
        {"a directory", [] { ASSERT_EQ(mkdir("kronlog.log", 0755), 0); },
         "The checks will be unavailable: kronlog.log: Is a directory."},
        {"a symbolic link",
         [] { ASSERT_EQ(symlink("elsewhere.log", "kronlog.log"), 0); },
         "The checks will be unavailable: kronlog.log is a symbolic link."},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        std::filesystem::remove_all("kronlog.log");
        std::filesystem::remove_all("kronlog.dat");
        c.prepare();
        std::string row22, row23;
        script::key('3');
        script::key('k', [&] {
            row22 = script::row_text(22);
            row23 = script::row_text(23);
        });
        std::string faults = "5 never reached the menu";
        ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(); }), 2);
        EXPECT_EQ(row23, pad(10, c.says));
        EXPECT_EQ(faults, "") << "the key after the line repaints the menu";
        EXPECT_EQ(file_text("kronlog.dat"), "12 0 0 25\r\n3 1 1990");
        EXPECT_FALSE(std::filesystem::exists("elsewhere.log"));
    }
}

struct set_clock_case {
    const char* what;
    char choice;
    const char* time_line;
    const char* date_line;  // nullptr: the date must not be asked
    int host_errno;
    const char* notice;     // the line at row 22, waiting for a key, or nullptr for none
    std::time_t clock;      // the clock's second afterwards
    long clock_nsec;
    const char* mark;       // the mark file's text, or nullptr for none
};

// Only an empty line skips an entry without a word. Any other line that does not set the clock
// is told at once, the rest of the action is dropped, and choice 2 writes no mark.
TEST_F(UiMenu, SettingTheClockMarksOnlyWhenEveryEntryWasSkippedOrTaken) {
    const std::time_t set = utc(1990, 3, 15, 12, 30, 5);
    const std::time_t time_only = utc(1990, 3, 1, 12, 30, 5);
    const char* const bad_time =
        "New time not understood: hour 0-23, minute and second 0-59. Not marked.";
    const char* const bad_date = "New date not understood: month/day/year, year 1980-2099. "
                                 "Not marked.";
    // Root is told what it lacks; anyone else, what it takes.
    const bool root = geteuid() == 0;
    const char* const no_right =
        root ? "Clock not set: kronlog lacks the capability CAP_SYS_TIME. Not marked."
             : "Clock not set: needs root or the capability CAP_SYS_TIME. Not marked.";
    const set_clock_case cases[] = {
        {"choice 1 sets and never marks", '1', "12:30:05\r", "3/15/1990\r", 0, nullptr, set, 0,
         nullptr},
        {"choice 2 sets, then marks", '2', "12:30:05\r", "3/15/1990\r", 0, nullptr, set, 0,
         "12 30 5 0\r\n3 15 1990"},
        {"choice 2 with both skipped marks the clock as it was", '2', "\r", "\r", 0, nullptr,
         start, start_nsec, "12 0 0 25\r\n3 1 1990"},
        {"choice 2 with skipped entries asks the host nothing", '2', "\r", "\r", EPERM, nullptr,
         start, start_nsec, "12 0 0 25\r\n3 1 1990"},
        {"hour 25", '2', "25:00:00\r", nullptr, 0, bad_time, start, start_nsec, nullptr},
        {"hour and minute only", '2', "12.30\r", nullptr, 0, bad_time, start, start_nsec,
         nullptr},
        {"two characters of time", '2', "12\r", nullptr, 0, bad_time, start, start_nsec,
         nullptr},
        {"a date typed as a time", '2', "2 30 1990\r", nullptr, 0, bad_time, start, start_nsec,
         nullptr},
        {"choice 1 says so without a word of marking", '1', "24:00:00\r", nullptr, 0,
         "New time not understood: hour 0-23, minute and second 0-59.", start, start_nsec,
         nullptr},
        {"30 February after a time that was set", '2', "12:30:05\r", "2/30/1990\r", 0,
         bad_date, time_only, 0, nullptr},
        {"a two-digit year", '2', "\r", "3 15 90\r", 0, bad_date, start, start_nsec, nullptr},
        {"day first", '2', "\r", "15 3 1990\r", 0, bad_date, start, start_nsec, nullptr},
        {"two numbers of date", '2', "\r", "1 2\r", 0, bad_date, start, start_nsec, nullptr},
        {"the host refuses the time: the date is not asked", '2', "12:30:05\r", nullptr, EPERM,
         no_right, start, start_nsec, nullptr},
        {"the host refuses the date", '2', "\r", "3/15/1990\r", EPERM, no_right, start,
         start_nsec, nullptr},
        {"choice 1 refused", '1', "12:30:05\r", nullptr, EPERM,
         root ? "Clock not set: kronlog lacks the capability CAP_SYS_TIME."
              : "Clock not set: needs root or the capability CAP_SYS_TIME.",
         start, start_nsec, nullptr},
        {"a fraction of a second", '2', "12:30:05.5\r", nullptr, 0, bad_time, start, start_nsec,
         nullptr},
        {"a fourth number of date", '2', "\r", "3/15/1990/1\r", 0, bad_date, start, start_nsec,
         nullptr},
        // Escape gives the action up where it is typed: no word, nothing more set, no mark.
        {"Escape in choice 1's time", '1', "12:3\x1b", nullptr, 0, nullptr, start, start_nsec,
         nullptr},
        {"Escape in choice 1's date", '1', "\r", "3/1\x1b", 0, nullptr, start, start_nsec,
         nullptr},
        {"Escape in choice 2's time", '2', "12:30:05\x1b", nullptr, 0, nullptr, start,
         start_nsec, nullptr},
        {"Escape in choice 2's date", '2', "\r", "3/15/1990\x1b", 0, nullptr, start, start_nsec,
         nullptr},
    };
    for (const set_clock_case& c : cases) {
        SCOPED_TRACE(c.what);
        script::clear();
        screen_reset(console_screen());
        fake_clock::reset(start, start_nsec);
        fake_clock::refuse = c.host_errno;
        std::remove("kronlog.dat");

        script::key(c.choice);
        script::type(c.time_line);
        if (c.date_line)
            script::type(c.date_line);
        std::string row16, row22, row23;
        if (c.notice) {
            // Keys typed on into the notice pass over it; only Enter dismisses it.
            script::type("3");
            script::key('\r', [&] {
                row16 = script::row_text(16);
                row22 = script::row_text(22);
                row23 = script::row_text(23);
            });
        }
        std::string faults = "5 never reached the menu";
        const std::string status = !c.mark          ? ""
                                   : c.clock == start ? "Marked 3-1-1990 12:00:00.25."
                                                      : "Marked 3-15-1990 12:30:05.00.";
        ASSERT_EQ(run_menu_then_exit([&] { faults = menu_faults(status); }), 2)
            << "a key went astray: the date was asked, or no key was waited for";

        EXPECT_EQ(faults, "") << "nothing of the entries stays after the repaint";
        EXPECT_EQ(fake_clock::now.tv_sec, c.clock);
        EXPECT_EQ(fake_clock::now.tv_nsec, c.clock_nsec);
        const std::optional<std::string> mark = file_text("kronlog.dat");
        if (c.mark) {
            EXPECT_EQ(mark, c.mark);
        } else {
            EXPECT_FALSE(mark) << *mark;
        }
        if (c.notice) {
            const std::string text = c.notice;
            if (text.size() + 13 <= 71) {
                EXPECT_EQ(row22, pad(10, text + " Press Enter."));
                EXPECT_EQ(row23, pad(1, ""));
            } else {
                EXPECT_EQ(row22, pad(10, text));
                EXPECT_EQ(row23, pad(10, "Press Enter."));
            }
            if (!c.date_line) {
                EXPECT_EQ(row16, pad(1, "")) << "the date was asked";
            }
        }
    }
}

TEST_F(UiMenu, ChoiceOneAsksForTheTimeAtRow15AndTheDateAtRow16) {
    std::string row15, row16;
    script::key('1');
    script::type("12:30:05\r3/15/199");
    script::key('0', [&] {
        row15 = script::row_text(15);
        row16 = script::row_text(16);
    });
    script::type("\r");
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(row15, pad(20, "New time: 12:30:05"));
    EXPECT_EQ(row16, pad(20, "New date: 3/15/199"));
}

TEST_F(UiMenu, ChoiceFourRunsTheAccuracyDialogue) {
    std::string row18, row19;
    script::key('4');
    script::key('\r', [&] {
        row18 = script::row_text(18);
        row19 = script::row_text(19);
    });
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(row18, pad(10, "There is no mark yet in " + dir_.path().string() + "."))
        << "no mark: the dialogue says so at row 18, and where it looked";
    EXPECT_EQ(row19, pad(10, "Choose 2 or 3 to mark the time first. Press Enter."));
}

// A user who began to type the reference at "There is no mark yet" must not choose, mark or
// leave with those keys: the notice passes over them, and once it is gone the keys typed ahead
// into it are dropped.
TEST_F(UiMenu, KeysWaitingOnTheReturnToTheMenuAreDiscarded) {
    script::key('4');
    script::type("13:00:05\r");
    script::typed_ahead("135");
    const int discards_before = script::discards();
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_GT(script::discards(), discards_before);
    EXPECT_FALSE(file_text("kronlog.dat")) << "the 3 typed ahead marked";
}

// Row 24 tells which mark a measurement would count from and how old it is, and keeps the age
// current while the menu waits.
TEST_F(UiMenu, ShowsTheMarkAndItsAgeOnRow24) {
    write_file("kronlog.dat", "12 0 0 0\r\n1 20 1990");
    std::string first, later;
    unsigned char attr = 0;
    script::no_key([&] {
        first = script::row_text(24);
        attr = script::attr_at(20, 24);
    });
    script::no_key([] { fake_clock::now.tv_sec += 3 * 3600; });
    script::key('x', [&] { later = script::row_text(24); });
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(first, pad(20, "Mark: 1-20-1990 12:00:00.00, 40 d 0 h 0 min ago."));
    EXPECT_EQ(later, pad(20, "Mark: 1-20-1990 12:00:00.00, 40 d 3 h 0 min ago."));
    EXPECT_EQ(attr, 0x1E) << "in the menu's colours";
}

TEST_F(UiMenu, SaysOnRow24WhenThereIsNoUsableMark) {
    const std::string here = dir_.path().string();
    std::string none, damaged;
    script::key('x', [&] { none = script::row_text(24); });
    script::key('x', [&] {
        write_file("kronlog.dat", "twelve");
    });
    script::key('x', [&] { damaged = script::row_text(24); });
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(none, pad(20, "No mark yet in " + here + "."));
    // A line too long to end by column 80 from column 20 starts further left.
    const std::string text = "kronlog.dat in " + here + " holds no usable mark.";
    EXPECT_EQ(damaged, text.size() <= 61 ? pad(20, text) : pad(81 - static_cast<int>(text.size()),
                                                                text));
}

// After a mark, a refused entry's notice is all that row 22 shows: no tail of the longer line.
TEST_F(UiMenu, ANoticeOverTheStatusLineShowsOnlyItself) {
    std::string row22_at_prompt, row22;
    script::key('3');
    script::key('1');
    script::type("9");
    script::key('\r');
    script::key('\r', [&] { row22 = script::row_text(22); });
    ASSERT_EQ(run_menu_then_exit(), 2);
    EXPECT_EQ(row22, pad(10, "New time not understood: hour 0-23, minute and second 0-59."));
}

// The lines drawn shortly before a second begins are of that second, and so are those drawn
// by a wake that came just after it; drawn for now, they are of the second now.
TEST(UiMenuClock, AFrameDrawnAheadIsOfTheSecondAboutToBegin) {
    tz_scope tz("UTC");
    const struct {
        long nsec;
        bool ahead;
        int shown_sec;  // past 12:00:00
    } cases[] = {
        {999'850'000, true, 1}, {500'000'000, true, 1}, {499'999'999, true, 0},
        {2'000, true, 0},       {0, true, 0},           {999'850'000, false, 0},
        {2'000, false, 0},
    };
    for (const auto& c : cases) {
        fake_clock::reset(utc(1990, 3, 1, 12, 0, 0), c.nsec);
        const timespec at = clock_instant(c.ahead);
        EXPECT_EQ(at.tv_sec, utc(1990, 3, 1, 12, 0, c.shown_sec)) << c.nsec << " " << c.ahead;
        EXPECT_EQ(at.tv_nsec, c.ahead ? 0 : c.nsec) << c.nsec << " " << c.ahead;
        draw_clock_at(at);
        EXPECT_EQ(script::row_text(1).substr(49, 18),
                  c.shown_sec ? "3-1-1990  12:00:01" : "3-1-1990  12:00:00");
    }
}

TEST(UiMenuClock, WaitsToTheNanosecondForTheNextSecondToBegin) {
    tz_scope tz("UTC");
    for (const long nsec : {0L, 1L, 1'000'000L, 500'000'000L, 999'999'999L}) {
        fake_clock::reset(utc(1990, 3, 1, 12, 0, 0), nsec);
        EXPECT_EQ(draw_clock(), 1'000'000'000LL - nsec) << nsec << " ns past the second";
    }
}

}  // namespace

}  // namespace kronlog
