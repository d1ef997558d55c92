// Reading the log in pieces on several threads hands out exactly the lines that reading it on
// one thread does, in the same order, wherever the pieces happen to cut the lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/history.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using namespace test;

std::vector<std::string> lines_read(const char* path, log_scan& r) {
    std::vector<std::string> lines;
    r = scan_log(path, [&](std::string_view l) { lines.emplace_back(l); });
    return lines;
}

// The lines of every piece in order, and what the work saw of each piece.
std::vector<std::string> lines_in_pieces(const char* path, unsigned threads,
                                         std::size_t piece_size, log_scan& r) {
    std::vector<std::string> lines;
    log_pieces pieces(
        path,
        [](log_piece& p) {
            // The work runs on the piece before it is handed out.
            p.read.assign(p.lines.size(), 1);
        },
        threads, piece_size);
    while (const log_piece* p = pieces.next()) {
        EXPECT_EQ(p->read.size(), p->lines.size());
        lines.insert(lines.end(), p->lines.begin(), p->lines.end());
    }
    r = pieces.status();
    return lines;
}

struct pieces_case {
    const char* name;
    std::string text;
};

class CoreLogPieces : public ::testing::TestWithParam<pieces_case> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    temp_cwd dir{"kronlog-unit-pieces"};
};

TEST_P(CoreLogPieces, HandOutTheLinesOneThreadReads) {
    write_file(log_file_name, GetParam().text);
    log_scan one{};
    const std::vector<std::string> expected = lines_read(log_file_name, one);
    ASSERT_EQ(one.status, log_status::ok);
    // Pieces of less than a line, of a few lines and of the whole file.
    for (const std::size_t piece_size : {5ul, 100ul, 4096ul, 1ul << 20}) {
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece_size) + " bytes on " +
                         std::to_string(threads) + " threads");
            log_scan r{};
            EXPECT_EQ(lines_in_pieces(log_file_name, threads, piece_size, r), expected);
            EXPECT_EQ(r.status, log_status::ok);
        }
    }
}

std::string many_lines() {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "measure " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    return text;
}

const std::string too_long(log_line_most + 1, 'x');
const std::string longest(log_line_most, 'y');

INSTANTIATE_TEST_SUITE_P(
    Logs, CoreLogPieces,
    ::testing::Values(
        pieces_case{"empty", ""}, pieces_case{"one line", "mark one\r\n"},
        pieces_case{"a last line without its break", "a\r\nb\r\nlast"},
        pieces_case{"empty lines and breaks alone", "\n\r\n\n a \n\r\n"},
        pieces_case{"thousands of lines", many_lines()},
        pieces_case{"a line too long between others", "before\r\n" + too_long + "\r\nafter\r\n"},
        pieces_case{"the longest line there may be", "before\n" + longest + "\nafter\n"},
        pieces_case{"a line too long at the end without its break", "before\n" + too_long},
        pieces_case{"the longest line at the end without its break", "before\n" + longest}),
    [](const ::testing::TestParamInfo<pieces_case>& info) {
        std::string name;
        for (const char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

class CoreLogPiecesDisk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    temp_cwd dir{"kronlog-unit-pieces"};
};

TEST_F(CoreLogPiecesDisk, NeverFollowALinkNorWait) {
    log_scan r{};
    EXPECT_TRUE(lines_in_pieces(log_file_name, 2, 4096, r).empty());
    EXPECT_EQ(r.status, log_status::missing);

    write_file("elsewhere", "secret\r\n");
    std::filesystem::create_symlink("elsewhere", log_file_name);
    EXPECT_TRUE(lines_in_pieces(log_file_name, 2, 4096, r).empty());
    EXPECT_EQ(r.status, log_status::unreadable);
    EXPECT_EQ(r.error, ELOOP);

    std::filesystem::remove(log_file_name);
    ASSERT_EQ(::mkfifo(log_file_name, 0600), 0);
    EXPECT_TRUE(lines_in_pieces(log_file_name, 2, 4096, r).empty());
    EXPECT_EQ(r.status, log_status::unreadable);
    EXPECT_EQ(r.error, EINVAL);
}

// Given up before its end, the reading stops its threads and lets go of the file.
TEST_F(CoreLogPiecesDisk, StopsWhenLeftEarly) {
    write_file(log_file_name, many_lines());
    for (int i = 0; i < 20; ++i) {
        log_pieces pieces(log_file_name, [](log_piece&) {}, 3, 64);
        ASSERT_NE(pieces.next(), nullptr);
    }
}

}  // namespace
}  // namespace kronlog
