// Decoding of the bytes terminals send into one PC key per press, and the stamp a key is read
// with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "fake_clock.hpp"
#include "platform/clock_host.hpp"
#include "platform/input.hpp"
#include "platform/keys.hpp"

namespace kronlog {
namespace {

using namespace std::string_view_literals;

constexpr int unk = unknown_scan;

struct key_case {
    const char* name;
    std::string_view bytes;
    std::vector<std::vector<int>> keys;  // the PC codes of each key press, in order
    bool utf8 = true;
};

void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

// Decodes all of bytes as if nothing more arrived after them.
std::vector<std::vector<int>> decode_all(std::string_view bytes, bool utf8) {
    std::vector<std::vector<int>> keys;
    while (!bytes.empty()) {
        key_codes k{};
        const std::size_t used = decode_key(bytes, true, utf8, k);
        if (used == 0 || used > bytes.size())
            return {{-1}};
        keys.emplace_back(k.codes, k.codes + k.count);
        bytes.remove_prefix(used);
    }
    return keys;
}

class PlatformKeys : public ::testing::TestWithParam<key_case> {};

TEST_P(PlatformKeys, OnePressIsOneKey) {
    const key_case& c = GetParam();
    EXPECT_EQ(decode_all(c.bytes, c.utf8), c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, PlatformKeys,
    ::testing::Values(
        key_case{"digits", "15"sv, {{'1'}, {'5'}}},
        key_case{"letters_and_space", "aZ ~"sv, {{'a'}, {'Z'}, {' '}, {'~'}}},
        key_case{"enter", "\r"sv, {{13}}},
        key_case{"line_feed", "\n"sv, {{10}}},
        key_case{"delete_is_backspace", "\x7f"sv, {{8}}},
        key_case{"ctrl_h_is_backspace", "\b"sv, {{8}}},
        key_case{"tab_and_control_keys", "\t\x01\x1a"sv, {{9}, {1}, {26}}},
        key_case{"ctrl_at_is_extended", "\0"sv, {{0, 3}}},
        key_case{"lone_escape", "\x1b"sv, {{27}}},
        key_case{"e_acute_in_utf8", "\xc3\xa9"sv, {{0x82}}},
        key_case{"box_drawing_in_utf8", "\xe2\x94\x80"sv, {{0xC4}}},
        key_case{"euro_sign_is_unknown", "\xe2\x82\xac"sv, {{0, unk}}},
        key_case{"cjk_is_unknown", "\xe4\xb8\xad"sv, {{0, unk}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Sequences, PlatformKeys,
    ::testing::Values(
        key_case{"cursor_keys", "\x1b[A\x1b[B\x1b[C\x1b[D"sv,
                 {{0, 72}, {0, 80}, {0, 77}, {0, 75}}},
        key_case{"cursor_keys_application_mode", "\x1bOA\x1bOD"sv, {{0, 72}, {0, 75}}},
        key_case{"home_end", "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~"sv,
                 {{0, 71}, {0, 79}, {0, 71}, {0, 71}, {0, 79}}},
        key_case{"insert_delete_pages", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~"sv,
                 {{0, 82}, {0, 83}, {0, 73}, {0, 81}}},
        key_case{"f1_to_f4", "\x1bOP\x1bOQ\x1bOR\x1bOS"sv, {{0, 59}, {0, 60}, {0, 61}, {0, 62}}},
        key_case{"f5_to_f12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~"sv,
                 {{0, 63}, {0, 64}, {0, 68}, {0, 133}, {0, 134}}},
        key_case{"linux_console_f1_f5", "\x1b[[A\x1b[[E"sv, {{0, 59}, {0, 63}}},
        key_case{"keypad_enter", "\x1bOM"sv, {{13}}},
        key_case{"keypad_digits_point_operators", "\x1bOp\x1bOy\x1bOn\x1bOk\x1bOm\x1bOj\x1bOo"sv,
                 {{'0'}, {'9'}, {'.'}, {'+'}, {'-'}, {'*'}, {'/'}}},
        key_case{"keypad_five", "\x1b[E"sv, {{0, 76}}},
        key_case{"shift_f1_is_unknown", "\x1b[1;2P"sv, {{0, unk}}},
        key_case{"ctrl_left_is_unknown", "\x1b[1;5D"sv, {{0, unk}}},
        key_case{"shift_f5_is_unknown", "\x1b[15;2~"sv, {{0, unk}}},
        key_case{"shift_tab_is_unknown", "\x1b[Z"sv, {{0, unk}}},
        key_case{"unnamed_csi_is_unknown", "\x1b[200~\x1b[?1;2c"sv, {{0, unk}, {0, unk}}},
        key_case{"alt_digit_is_one_unknown_key", "\x1b" "3"sv, {{0, unk}}},
        key_case{"alt_x_then_a_key", "\x1bxy"sv, {{0, unk}, {'y'}}},
        key_case{"alt_e_acute", "\x1b\xc3\xa9"sv, {{0, unk}}},
        key_case{"alt_up", "\x1b\x1b[A"sv, {{0, unk}}},
        key_case{"alt_bracket_alone", "\x1b["sv, {{0, unk}}},
        key_case{"alt_o_alone", "\x1bO"sv, {{0, unk}}},
        key_case{"unfinished_sequence_then_a_key", "\x1b[1\r"sv, {{0, unk}, {13}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that are no whole character: each is dropped into one unknown key, and nothing that
// follows is lost.
INSTANTIATE_TEST_SUITE_P(
    Invalid, PlatformKeys,
    ::testing::Values(
        key_case{"latin1_byte_in_utf8", "\xe9" "1"sv, {{0, unk}, {'1'}}},
        key_case{"continuation_byte", "\x80"sv, {{0, unk}}},
        key_case{"broken_sequence", "\xe2\x82" "5"sv, {{0, unk}, {'5'}}},
        key_case{"truncated_at_the_end", "\xe2\x82"sv, {{0, unk}}},
        key_case{"overlong", "\xc0\xaf"sv, {{0, unk}, {0, unk}}},
        key_case{"surrogate", "\xed\xa0\x80"sv, {{0, unk}}},
        key_case{"beyond_unicode", "\xf4\x90\x80\x80"sv, {{0, unk}}},
        key_case{"high_byte_in_the_c_locale", "\xe9\x80" "2"sv, {{0, unk}, {0, unk}, {'2'}},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformKeysPartial, WaitsForTheRestOfAKeyOnlyWhileMoreMayCome) {
    for (std::string_view start : {"\x1b"sv, "\x1b["sv, "\x1b[1;"sv, "\x1bO"sv, "\x1b[["sv,
                                   "\xe2"sv, "\xe2\x82"sv, "\x1b\xe2"sv}) {
        key_codes k{};
        EXPECT_EQ(decode_key(start, false, true, k), 0u) << testing::PrintToString(start);
        EXPECT_GT(decode_key(start, true, true, k), 0u) << testing::PrintToString(start);
    }
}

class KeyInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        fake_clock::reset(1000, 0);
    }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    int fds_[2] = {-1, -1};
};

TEST_F(KeyInput, AKeyCarriesTheClockOfTheMomentItWasReadableWhateverComesAfter) {
    // A clock that moves on at every reading: only the first reading after the wait may count.
    fake_clock::step_ns = 3'000'000;
    key_input in{};
    in.utf8 = true;
    send("\x1b");
    ASSERT_EQ(input_fill(in, fds_[0]), 1);
    key_event k{};
    EXPECT_FALSE(input_take(in, false, k)) << "a lone Escape waits out the escape delay";
    // Decoding, the escape delay and drawing read the clock meanwhile.
    for (int i = 0; i < 10; ++i)
        host_clock_now();
    ASSERT_TRUE(input_take(in, true, k));
    EXPECT_EQ(k.key.count, 1);
    EXPECT_EQ(k.key.codes[0], 27);
    EXPECT_EQ(k.arrival.tv_sec, 1000);
    EXPECT_EQ(k.arrival.tv_nsec, 0);
}

TEST_F(KeyInput, TheRestOfASequenceReadLaterKeepsTheArrivalOfItsFirstByte) {
    fake_clock::step_ns = 1'000'000;
    key_input in{};
    send("\x1b[");
    ASSERT_EQ(input_fill(in, fds_[0]), 2);
    key_event k{};
    ASSERT_FALSE(input_take(in, false, k));
    send("C5");
    ASSERT_EQ(input_fill(in, fds_[0]), 2);
    ASSERT_TRUE(input_take(in, false, k));
    EXPECT_EQ((std::vector<int>(k.key.codes, k.key.codes + k.key.count)), (std::vector<int>{0, 77}));
    EXPECT_EQ(k.arrival.tv_nsec, 0);
    ASSERT_TRUE(input_take(in, false, k));
    EXPECT_EQ(k.key.codes[0], '5');
    EXPECT_FALSE(input_take(in, false, k));
}

TEST_F(KeyInput, EndOfInputReadsNothing) {
    key_input in{};
    ::close(fds_[1]);
    fds_[1] = ::dup(fds_[0]);  // keeps TearDown's close harmless
    EXPECT_EQ(input_fill(in, fds_[0]), 0);
    EXPECT_TRUE(in.bytes.empty());
}

}  // namespace
}  // namespace kronlog
