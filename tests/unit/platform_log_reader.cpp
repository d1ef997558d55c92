// The one reader of the log: every line handed out whole and in order wherever its reads cut the
// file, a line too long passed over, a tail begun at a whole line, and nothing read through a
// link, a FIFO or a directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/history.hpp"
#include "platform/log_io.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

std::vector<std::string> lines_read(log_scan& r, std::size_t tail = 0,
                                    std::size_t chunk = log_reader::default_chunk) {
    std::vector<std::string> lines;
    log_reader reader(log_file_name, tail, chunk);
    for (std::string_view line; reader.next(line);)
        lines.emplace_back(line);
    r = reader.status();
    return lines;
}

struct cut_case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // as the reader must hand them out
};

class PlatformLogReaderCuts : public ::testing::TestWithParam<cut_case> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    temp_cwd dir{"kronlog-unit-reader"};
};

TEST_P(PlatformLogReaderCuts, HandsOutEveryLineWhereverTheReadsCutIt) {
    write_file(log_file_name, GetParam().text);
    // Reads of a byte, of less than a line, of a few lines and of the whole file at once.
    for (const std::size_t chunk : {1ul, 5ul, 100ul, 4096ul, log_reader::default_chunk}) {
        // A 64 KiB line read a byte at a time is slow and shows nothing a few bytes do not.
        if (chunk == 1 && GetParam().text.size() > 4096)
            continue;
        SCOPED_TRACE("reads of " + std::to_string(chunk) + " bytes");
        log_scan r{};
        EXPECT_EQ(lines_read(r, 0, chunk), GetParam().lines);
        EXPECT_EQ(r.status, log_status::ok);
    }
}

std::string many_lines(std::vector<std::string>* lines = nullptr) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "measure " + std::to_string(i);
        text += line + (i % 3 ? "\r\n" : "\n");
        if (lines)
            lines->push_back(line);
    }
    return text;
}

const std::string too_long(log_line_most + 1, 'x');
const std::string longest(log_line_most, 'y');

const std::vector<std::string> many = [] {
    std::vector<std::string> lines;
    many_lines(&lines);
    return lines;
}();

INSTANTIATE_TEST_SUITE_P(
    Logs, PlatformLogReaderCuts,
    ::testing::Values(
        cut_case{"empty", "", {}}, cut_case{"one line", "mark one\r\n", {"mark one"}},
        cut_case{"a last line without its break", "a\r\nb\r\nlast", {"a", "b", "last"}},
        cut_case{"empty lines and breaks alone", "\n\r\n\n a \n\r\n", {"", "", "", " a ", ""}},
        cut_case{"a carriage return inside a line", "a\rb\r\n", {"a\rb"}},
        cut_case{"thousands of lines", many_lines(), many},
        cut_case{"a line too long between others", "before\r\n" + too_long + "\r\nafter\r\n",
                 {"before", "after"}},
        cut_case{"the longest line there may be", "before\n" + longest + "\nafter\n",
                 {"before", longest, "after"}},
        cut_case{"a line too long at the end without its break", "before\n" + too_long,
                 {"before"}},
        cut_case{"the longest line at the end without its break", "before\n" + longest,
                 {"before", longest}}),
    [](const ::testing::TestParamInfo<cut_case>& info) {
        std::string name;
        for (const char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

class PlatformLogReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    temp_cwd dir{"kronlog-unit-reader"};
};

// Read from its last bytes, the log begins at the first line that begins in them, even one that
// begins right at their start: the byte before it cannot be seen.
TEST_F(PlatformLogReader, ATailBeginsAtAWholeLine) {
    write_file(log_file_name, "first\r\nsecond\r\nthird\r\n");
    struct tail_case {
        std::size_t tail;
        std::vector<std::string> lines;
    };
    const tail_case cases[] = {
        {0, {"first", "second", "third"}},  // no tail: the whole log
        {100, {"first", "second", "third"}},
        {22, {"first", "second", "third"}},  // the whole file exactly
        {21, {"second", "third"}},
        {15, {"third"}},  // "second\r\n" begins the tail
        {7, {}},          // within the last line
        {1, {}},
    };
    for (const tail_case& c : cases) {
        SCOPED_TRACE("the last " + std::to_string(c.tail) + " bytes");
        for (const std::size_t chunk : {3ul, log_reader::default_chunk}) {
            log_scan r{};
            EXPECT_EQ(lines_read(r, c.tail, chunk), c.lines);
            EXPECT_EQ(r.status, log_status::ok);
        }
    }
}

TEST_F(PlatformLogReader, ReadsEveryLineOnceAndSkipsOneTooLong) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    text += std::string(log_line_most + 10, 'x') + "\r\n";
    text += "after\nlast without a break";
    write_file(log_file_name, text);
    log_scan r{};
    std::vector<std::string> lines;
    r = scan_log(log_file_name, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_EQ(r.status, log_status::ok);
    ASSERT_EQ(lines.size(), 20002u);
    EXPECT_EQ(lines[0], "line 0");
    EXPECT_EQ(lines[19999], "line 19999");
    EXPECT_EQ(lines[20000], "after");
    EXPECT_EQ(lines[20001], "last without a break");
}

TEST_F(PlatformLogReader, NeverFollowsALinkNorWaits) {
    log_scan r{};
    EXPECT_TRUE(lines_read(r).empty());
    EXPECT_EQ(r.status, log_status::missing);

    write_file("elsewhere", "secret\r\n");
    std::filesystem::create_symlink("elsewhere", log_file_name);
    EXPECT_TRUE(lines_read(r).empty());
    EXPECT_EQ(r.status, log_status::unreadable);
    EXPECT_EQ(r.error, ELOOP);

    std::filesystem::remove(log_file_name);
    ASSERT_EQ(::mkfifo(log_file_name, 0600), 0);
    EXPECT_TRUE(lines_read(r, log_read_limit).empty());
    EXPECT_EQ(r.status, log_status::unreadable);
    EXPECT_EQ(r.error, EINVAL);

    std::filesystem::remove(log_file_name);
    std::filesystem::create_directory(log_file_name);
    EXPECT_TRUE(lines_read(r).empty());
    EXPECT_EQ(r.status, log_status::unreadable);
}

// The dialogue's stretch, read from the file by the same reader as every other.
TEST_F(PlatformLogReader, TheDialoguesStretchFromTheFile) {
    const std::string state = " boot=b1 rt-boot=0 boot-mono=0 tick=10000 freq=0 hz=100 status=0x0";
    write_file(log_file_name,
               "mark mark=12,0,0,0,3,1,1990 utc=636292800.000000000" + state + "\r\n" +
                   "measure mark=12,0,0,0,3,1,1990 reference=12,0,0,0,3,2,1990 "
                   "reading=636379201.000000000 ahead=1.000000 elapsed=86400.000000" +
                   state + "\r\n" + "mark mark=9,0,0,0,6,1,1990 utc=644144400.000000000" +
                   state + "\r\n");
    history_builder h;
    h.only = mark_record{12, 0, 0, 0, 3, 1, 1990};
    const log_scan r = scan_log(log_file_name, [&](std::string_view line) { add_line(h, line); });
    ASSERT_EQ(r.status, log_status::ok);
    const stretch* s = held_stretch(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->number, 1);
    EXPECT_EQ(s->points.size(), 2u);
    EXPECT_EQ(s->mark.state.boot, "b1");
}

}  // namespace
}  // namespace kronlog
