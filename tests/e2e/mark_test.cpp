// Choice 3: the mark file a user gets, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct mark_case {
    const char* name;
    // libfaketime reads the fraction as a double and 09.37 comes out as 09.369999999, whose
    // hundredths truncate to 36; fractions are chosen to fall safely inside the hundredth.
    const char* faketime;
    const char* old_mark;  // the file before, or null
    const char* bytes;
    const char* status;    // the line at row 22 of the menu after the mark
};

void PrintTo(const mark_case& c, std::ostream* os) { *os << c.name; }

class mark_test : public kronlog_test, public ::testing::WithParamInterface<mark_case> {};

TEST_P(mark_test, writes_the_clock_reading_and_repaints_the_menu) {
    const mark_case& c = GetParam();
    if (c.old_mark)
        write_file(work_path("kronlog.dat"), c.old_mark);
    const int run = start_at_menu({.faketime = c.faketime});
    tmux().type("3");
    const std::string want = c.bytes;
    const bool written = tmux().wait_for(
        [&](const screen_capture&) { return read_file(work_path("kronlog.dat")) == want; });
    EXPECT_TRUE(written) << "kronlog.dat holds \"" << read_file(work_path("kronlog.dat")) << "\"";
    // Nothing waits for a key: the menu is back at once, one line at row 22 saying what was
    // marked, and the next key's repaint takes it away.
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        if (!shows_menu_and_clock(s) || !s.row_is(22, 10, c.status))
            return false;
        for (int y = 10; y <= 25; ++y)
            if (y != 22 && !menu_row_blank(s, y))
                return false;
        return true;
    })) << tmux().last().dump();
    if (c.old_mark) {
        EXPECT_EQ(read_file(work_path("kronlog.dat~")), c.old_mark);
    } else {
        EXPECT_FALSE(exists(work_path("kronlog.dat~")));
    }
    tmux().type("x");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && blank_from(s, 10);
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_EQ(read_file(work_path("kronlog.dat")), want);
}

INSTANTIATE_TEST_SUITE_P(
    clock_readings, mark_test,
    ::testing::Values(
        mark_case{"afternoon", "1990-07-03 14:05:09.375", nullptr, "14 5 9 37\r\n7 3 1990",
                  "Marked 7-3-1990 14:05:09.37."},
        mark_case{"midnight", "1990-01-01 00:00:00", nullptr, "0 0 0 0\r\n1 1 1990",
                  "Marked 1-1-1990 00:00:00.00."},
        mark_case{"last_hundredth_of_a_year", "1999-12-31 23:59:59.995", nullptr,
                  "23 59 59 99\r\n12 31 1999", "Marked 12-31-1999 23:59:59.99."},
        // The old mark is kept byte for byte, its tail too, as kronlog.dat~.
        mark_case{"replacing_an_old_mark", "1990-07-03 14:05:09.375",
                  "1 2 3 4\r\n5 6 1989 and a longer tail that must go", "14 5 9 37\r\n7 3 1990",
                  "Marked 7-3-1990 14:05:09.37; the old mark is kept as kronlog.dat~."}),
    [](const auto& info) { return std::string(info.param.name); });

// kronlog is run as root in shared directories: a link planted at kronlog.dat must be replaced,
// never followed, whether it points at a file or at nothing.
struct link_case {
    const char* name;
    const char* target_content;  // null: the link dangles
};

void PrintTo(const link_case& c, std::ostream* os) { *os << c.name; }

class planted_link_test : public kronlog_test, public ::testing::WithParamInterface<link_case> {};

TEST_P(planted_link_test, is_replaced_and_its_target_left_alone) {
    const link_case& c = GetParam();
    const std::string target = root_path("target");
    if (c.target_content)
        write_file(target, c.target_content);
    ASSERT_EQ(::symlink(target.c_str(), work_path("kronlog.dat").c_str()), 0);

    const int run = start_at_menu({.faketime = "1990-07-03 14:05:09.375"});
    tmux().type("3");
    // The menu drops keys typed before it is shown again: the mark's line on row 22 says it is.
    const bool replaced = tmux().wait_for([&](const screen_capture& s) {
        return s.row_is(22, 10, "Marked 7-3-1990 14:05:09.37; the link kronlog.dat is replaced.") &&
               is_regular_file(work_path("kronlog.dat"));
    });
    EXPECT_TRUE(replaced) << "kronlog.dat is still a link\n" << tmux().last().dump();
    EXPECT_EQ(read_file(work_path("kronlog.dat")), "14 5 9 37\r\n7 3 1990");
    if (c.target_content) {
        EXPECT_EQ(read_file(target), c.target_content);
    } else {
        EXPECT_FALSE(exists(target)) << "the mark was written through the link";
    }

    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
}

INSTANTIATE_TEST_SUITE_P(links, planted_link_test,
                         ::testing::Values(link_case{"to_a_file", "precious\n"},
                                           link_case{"dangling", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mark that cannot be written leaves the old one whole and says why, until a key is pressed.
struct failed_write_case {
    const char* name;
    const char* prefix;  // how kronlog is run
    const char* reason;  // the system's words for the failure
};

void PrintTo(const failed_write_case& c, std::ostream* os) { *os << c.name; }

class failed_write_test : public kronlog_test,
                          public ::testing::WithParamInterface<failed_write_case> {};

TEST_P(failed_write_test, keeps_the_old_mark_and_says_why) {
    const failed_write_case& c = GetParam();
    const std::string old_mark = "1 2 3 4\r\n5 6 1989";
    write_file(work_path("kronlog.dat"), old_mark);
    // Root writes anywhere; the run as nobody finds a directory it may read but not write.
    ASSERT_EQ(::chmod(work_.c_str(), 0555), 0);

    // The real clock: libfaketime could not share its state with a process that is not root.
    const int run = start_at_menu({.prefix = c.prefix});
    tmux().type("3");
    // The backup of the old mark is the first file written, and the first to fail.
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return s.row(22).starts_with("         Not marked: ") &&
               s.row(23).find(c.reason) != std::string::npos;
    })) << tmux().last().dump();
    EXPECT_TRUE(tmux().last().row(22).find("kronlog.dat") != std::string::npos)
        << tmux().last().dump();
    EXPECT_EQ(read_file(work_path("kronlog.dat")), old_mark);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left behind";

    tmux().key("Enter");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && blank_from(s, 10);
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_EQ(read_file(work_path("kronlog.dat")), old_mark);
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
}

// A directory the user may not write, holding a kronlog.dat the user may: the mark could be
// written into the file where it stands, but the old mark could not be kept, so nothing is
// marked and rows 22 and 23 say why until a key.
using in_place_test = kronlog_test;

TEST_F(in_place_test, a_directory_that_takes_no_backup_keeps_the_old_mark_unmarked) {
    const std::string old_mark = "23 59 59 99\r\n12 31 1989 and a tail";
    write_file(work_path("kronlog.dat"), old_mark);
    ASSERT_EQ(::chmod(work_path("kronlog.dat").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(work_.c_str(), 0555), 0);

    const int run = start_at_menu({.prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups"});
    tmux().type("3");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.row_is(22, 10, "Not marked: the old mark cannot be kept as kronlog.dat~") &&
               s.row_is(23, 10, "(Permission denied); mark where you may write. Press Enter.");
    })) << tmux().last().dump();
    EXPECT_EQ(read_file(work_path("kronlog.dat")), old_mark);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_),
                            std::filesystem::directory_iterator()),
              1);

    tmux().key("Enter");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && blank_from(s, 10);
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
    EXPECT_EQ(read_file(work_path("kronlog.dat")), old_mark);
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
}

INSTANTIATE_TEST_SUITE_P(
    faults, failed_write_test,
    ::testing::Values(failed_write_case{"read_only_directory",
                                        "setpriv --reuid=65534 --regid=65534 --clear-groups",
                                        "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// A write past the file-size limit brings SIGXFSZ, which ends kronlog as every signal whose
// default ends a process does: the write fails rather than killing kronlog in the middle of a
// file, the old mark stays whole with nothing left beside it, and the terminal is given back
// before kronlog ends by that signal.
TEST_F(kronlog_test, a_write_past_the_file_size_limit_ends_kronlog_with_the_old_mark_kept) {
    const std::string old_mark = "1 2 3 4\r\n5 6 1989";
    write_file(work_path("kronlog.dat"), old_mark);
    const int run = start_at_menu({.prefix = "prlimit --fsize=0"});
    tmux().type("3");
    EXPECT_EQ(wait_exit(run), 128 + SIGXFSZ) << stderr_of(run);
    EXPECT_TRUE(terminal_left_sane(run));
    EXPECT_EQ(read_file(work_path("kronlog.dat")), old_mark);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left behind";
}

}  // namespace
}  // namespace kronlog::e2e

namespace kronlog::e2e {
namespace {

// The line about the mark goes with the next key, so a refusal written over it shows only its
// own words, with no tail of the longer line left beside them.
TEST_F(kronlog_test, a_refusal_after_a_mark_shows_only_its_own_text) {
    const int run = start_at_menu({.binary = testclock_binary, .faketime = "1990-03-01 12:00:00"});
    tmux().type("3");
    ASSERT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.row(22).find("Marked 3-1-1990 12:00:00.00") != std::string::npos;
    })) << tmux().last().dump();
    tmux().type("1");
    ASSERT_TRUE(enter_line(tmux(), 15, "New time: ", "99"));
    const std::string refusal = "New time not understood: hour 0-23, minute and second 0-59.";
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        return s.row(22) == std::string(9, ' ') + refusal &&
               s.row(23) == std::string(9, ' ') + "Press Enter.";
    })) << tmux().last().dump();
    EXPECT_TRUE(tmux().last().row(24).empty()) << "the mark line went with the key\n"
                                               << tmux().last().dump();
    tmux().key("Enter");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return shows_menu_and_clock(s) && blank_from(s, 10);
    })) << tmux().last().dump();
    tmux().type("5");
    EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
}

}  // namespace
}  // namespace kronlog::e2e
