// Decoding of the bytes terminals send into one PC key per press, and the stamp a key is read
// with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
// Put after a key's codes: the key came from a paste.
constexpr int pst = -2;

struct key_case {
    const char* name;
    std::string_view bytes;
    std::vector<std::vector<int>> keys;  // the PC codes of each key press, in order, and pst
    bool utf8 = true;
};

void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

std::vector<int> codes_of(const key_codes& k) {
    std::vector<int> codes(k.codes, k.codes + k.count);
    if (k.pasted)
        codes.push_back(pst);
    return codes;
}

// Decodes all of bytes as if nothing more arrived after them, passing over what is no key.
std::vector<std::vector<int>> decode_all(std::string_view bytes, bool utf8) {
    key_decoder d{};
    d.utf8 = utf8;
    std::vector<std::vector<int>> keys;
    while (!bytes.empty()) {
        key_codes k{};
        const std::size_t used = decode_key(d, bytes, true, k);
        if (used == 0 || used > bytes.size())
            return {{-1}};
        if (k.count > 0)
            keys.push_back(codes_of(k));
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
        key_case{"line_feed_is_enter", "\n"sv, {{13}}},
        key_case{"cr_lf_is_one_enter", "\r\n\r\n"sv, {{13}, {13}}},
        key_case{"cr_then_cr_lf_then_lf", "\r\r\n\n"sv, {{13}, {13}, {13}}},
        key_case{"lf_cr_is_two", "\n\r"sv, {{13}, {13}}},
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
        key_case{"unnamed_csi_is_unknown", "\x1b[199~\x1b[?1;2c"sv, {{0, unk}, {0, unk}}},
        key_case{"keypad_with_a_modifier_types_nothing", "\x1bO5p\x1bO2M"sv,
                 {{0, unk}, {0, unk}}},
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
        key_case{"overlong_digit_types_nothing", "\xe0\x80\xb1"sv, {{0, unk}}},
        key_case{"surrogate", "\xed\xa0\x80"sv, {{0, unk}}},
        key_case{"beyond_unicode", "\xf4\x90\x80\x80"sv, {{0, unk}}},
        key_case{"high_byte_in_the_c_locale", "\xe9\x80" "2"sv, {{0, unk}, {0, unk}, {'2'}},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Mouse reports are no keys, whatever their bytes, and nothing after them is lost.
INSTANTIATE_TEST_SUITE_P(
    Mouse, PlatformKeys,
    ::testing::Values(
        key_case{"click", "\x1b[M !!5"sv, {{'5'}}},
        key_case{"click_far_right_in_utf8", "\x1b[M\x23\xff\xc0" "3"sv, {{'3'}}},
        key_case{"report_bytes_that_look_like_keys", "\x1b[M135\r"sv, {{13}}},
        key_case{"sgr_press_and_release", "\x1b[<0;19;1M\x1b[<0;19;1m" "4"sv, {{'4'}}},
        key_case{"urxvt_report", "\x1b[32;21;1M" "1"sv, {{'1'}}},
        key_case{"cut_short_at_the_end", "\x1b[M!"sv, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A paste in its brackets: every key of it marked, its first line end and all after it dropped.
INSTANTIATE_TEST_SUITE_P(
    Pastes, PlatformKeys,
    ::testing::Values(
        key_case{"keys_are_marked", "\x1b[200~12\x1b[201~3"sv, {{'1', pst}, {'2', pst}, {'3'}}},
        key_case{"only_its_first_line",
                 "\x1b[200~hello 12:00:00\r\n5\r3\x1b[201~"sv,
                 {{'h', pst}, {'e', pst}, {'l', pst}, {'l', pst}, {'o', pst}, {' ', pst},
                  {'1', pst}, {'2', pst}, {':', pst}, {'0', pst}, {'0', pst}, {':', pst},
                  {'0', pst}, {'0', pst}}},
        key_case{"lf_ends_its_line", "\x1b[200~a\nb\x1b[201~\r"sv, {{'a', pst}, {13}}},
        key_case{"keys_inside_are_pasted", "\x1b[200~\x1b[A\t\x1b[201~"sv,
                 {{0, 72, pst}, {9, pst}}},
        key_case{"ending_in_escape_still_ends", "\x1b[200~\x1b\x1b[201~5"sv, {{27, pst}, {'5'}}},
        key_case{"empty", "\x1b[200~\x1b[201~\r"sv, {{13}}},
        key_case{"two_in_a_row", "\x1b[200~1\r2\x1b[201~\x1b[200~3\x1b[201~"sv,
                 {{'1', pst}, {'3', pst}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformKeysPartial, WaitsForTheRestOfAKeyOnlyWhileMoreMayCome) {
    for (std::string_view start : {"\x1b"sv, "\x1b["sv, "\x1b[1;"sv, "\x1bO"sv, "\x1b[["sv,
                                   "\xe2"sv, "\xe2\x82"sv, "\x1b\xe2"sv, "\x1b[M"sv,
                                   "\x1b[<0;1"sv, "\x1b\x1b\x1b"sv}) {
        key_codes k{};
        key_decoder d{};
        d.utf8 = true;
        EXPECT_EQ(decode_key(d, start, false, k), 0u) << testing::PrintToString(start);
        EXPECT_GT(decode_key(d, start, true, k), 0u) << testing::PrintToString(start);
    }
}

// Bytes that come one read at a time give the keys they give in one read (a CR LF aside, which
// split in two reads is two Enters): a key left undecided is taken up where it stood.
TEST(PlatformKeysReads, ByteByByteIsAsAllAtOnce) {
    for (const std::string& bytes :
         {std::string("\x1b[A\x1b\x1b[1;5D\x1bO5p\x1bOp"), std::string("\x1b[<0;19;1M\x1b[M !!5"),
          std::string("\x1b[200~12\x1b\x1b[201~3"), std::string("\x1b\x1b\x1b[15;2~\x1b[[B"),
          "\x1b[" + std::string(250, '1') + "~7", "\x1b[" + std::string(300, ';') + "A7",
          std::string(300, '\x1b') + "O" + std::string(10, '5') + "p7", std::string("\xe2\x82\xac\xc3")}) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
        key_input in{};
        in.decoder.utf8 = true;
        std::vector<std::vector<int>> keys;
        key_event k{};
        for (const char c : bytes) {
            input_add(in, std::string_view(&c, 1));
            while (input_take(in, false, k))
                keys.push_back(codes_of(k.key));
        }
        while (input_take(in, true, k))
            keys.push_back(codes_of(k.key));
        EXPECT_EQ(keys, decode_all(bytes, true));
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
    in.decoder.utf8 = true;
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
    EXPECT_FALSE(input_partial(in));
}

// Floods, fed through the input as a terminal would deliver them, as fast as the input takes
// them: whatever their length, the bytes kept stay within the input's room, and a sequence
// longer than the bound is one unknown key, with what follows it intact.
struct flood_case {
    const char* name;
    std::string bytes;
    std::vector<std::vector<int>> keys;  // the keys after the flood's own
    std::size_t flood_keys;               // how many keys the flood itself is: unknown or pasted
};

void PrintTo(const flood_case& c, std::ostream* os) { *os << c.name; }

std::string times(std::string_view part, std::size_t n) {
    std::string s;
    s.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        s += part;
    return s;
}

class KeyFlood : public ::testing::TestWithParam<flood_case> {};

TEST_P(KeyFlood, IsOneUnknownKeyAndKeepsTheInputBounded) {
    const flood_case& c = GetParam();
    key_input in{};
    in.decoder.utf8 = true;
    std::vector<std::vector<int>> keys;
    std::size_t flood_keys = 0;
    key_event k{};
    const auto take = [&](bool complete) {
        while (input_take(in, complete, k)) {
            if (k.key.pasted || (k.key.codes[0] == 0 && k.key.codes[1] == unk && keys.empty()))
                ++flood_keys;
            else
                keys.push_back(codes_of(k.key));
        }
    };
    std::string_view rest = c.bytes;
    while (!rest.empty()) {
        // The most a read takes: all the room there is.
        const std::size_t n = std::min(rest.size(), input_room(in));
        ASSERT_GT(n, 0u) << "the input is full";
        input_add(in, rest.substr(0, n));
        rest.remove_prefix(n);
        take(false);
        ASSERT_LT(in.end - in.begin, key_bound) << "more than the start of a key kept";
    }
    // The escape delay runs out, then a key is typed.
    take(true);
    input_add(in, "5");
    take(false);
    EXPECT_EQ(flood_keys, c.flood_keys);
    std::vector<std::vector<int>> expect = c.keys;
    expect.push_back({'5'});
    EXPECT_EQ(keys, expect);
}

constexpr std::size_t mega = 1'000'000;

INSTANTIATE_TEST_SUITE_P(
    Floods, KeyFlood,
    ::testing::Values(
        flood_case{"escapes", std::string(mega, '\x1b'), {}, 1},
        flood_case{"escapes_then_a_key", std::string(mega, '\x1b') + "x7", {{'7'}}, 1},
        flood_case{"escapes_then_a_sequence", std::string(mega, '\x1b') + "[1;5A7", {{'7'}}, 1},
        flood_case{"csi_of_parameters", "\x1b[" + times("1;", mega / 2) + "~7", {{'7'}}, 1},
        flood_case{"csi_never_ended", "\x1b[" + std::string(mega, '9'), {}, 1},
        flood_case{"csi_ended_by_a_key", "\x1b[" + std::string(mega, '9') + "\r", {{13}}, 1},
        flood_case{"ss3_of_digits", "\x1bO" + std::string(mega, '5') + "p7", {{'7'}}, 1},
        flood_case{"utf8_lead_bytes", std::string(mega, '\xe2'), {}, mega},
        flood_case{"paste_of_a_mega_byte", "\x1b[200~" + std::string(mega, 'a') + "\r" +
                                               std::string(mega, 'b') + "\x1b[201~",
                   {}, mega}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kronlog
