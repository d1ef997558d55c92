// Keys as a user's terminal sends them: one press is one key whatever its bytes, no byte ends
// kronlog, the keypad types what is printed on it, and a line shows what it holds.
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "kronlog_fixture.hpp"

namespace kronlog::e2e {
namespace {

const char* const worked_mark = "12 0 0 0\r\n3 1 1990";
const char* const press_prompt = "Press any key when the time you entered strikes...";

class keys_test : public kronlog_test {
protected:
    // Sends bytes to the pane as they are, as a terminal would.
    void send_bytes(std::initializer_list<const char*> hex) {
        std::vector<std::string> args = {"send-keys", "-t", "main", "-H"};
        args.insert(args.end(), hex.begin(), hex.end());
        tmux().tmux(args);
    }
    // Sends text in one go, byte for byte.
    void send_text(std::string_view text) {
        std::vector<std::string> args = {"send-keys", "-t", "main", "-H"};
        for (const char c : text) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
            args.emplace_back(hex);
        }
        tmux().tmux(args);
    }

    void expect_clean_exit(int run) {
        tmux().type("5");
        EXPECT_EQ(wait_exit(run), 0) << stderr_of(run);
        EXPECT_TRUE(terminal_left_sane(run));
    }
};

TEST_F(keys_test, alt_and_a_choice_is_no_choice) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "@1990-04-10 12:00:00"});
    for (const char* key : {"M-3", "M-2", "M-4", "M-5"})
        tmux().key(key);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tmux().wait_for(
        [](const screen_capture& s) { return shows_menu_and_clock(s) && blank_from(s, 10); }))
        << tmux().last().dump();
    EXPECT_EQ(read_file(work_path("kronlog.dat")), worked_mark) << "Alt+3 wrote a mark";
    expect_clean_exit(run);
}

// A byte that is no whole character in the locale leaves kronlog running, its screen intact.
class stray_byte_test : public keys_test,
                        public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
};

TEST_P(stray_byte_test, is_one_key_that_does_nothing) {
    const auto [locale, byte] = GetParam();
    const int run = start_at_menu(
        {.faketime = "@1990-04-10 12:00:00", .env = {std::string("LC_ALL=") + locale}});
    const pid_t pid = wait_process(run);
    send_bytes({byte});
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(tmux().wait_for(
        [](const screen_capture& s) { return shows_menu_and_clock(s) && blank_from(s, 10); }))
        << tmux().last().dump();
    const char state = process_state(pid);
    EXPECT_TRUE(state != 0 && state != 'Z') << "kronlog ended on a stray byte";
    expect_clean_exit(run);
    EXPECT_FALSE(exists(work_path("kronlog.dat")));
}

INSTANTIATE_TEST_SUITE_P(bytes, stray_byte_test,
                         ::testing::Combine(::testing::Values("C.UTF-8", "C"),
                                            ::testing::Values("e9", "80")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param)) + "_" +
                                                std::get<1>(info.param);
                             for (char& c : name)
                                 if (c == '.' || c == '-')
                                     c = '_';
                             return name;
                         });

// Any key strikes once, as the keyboard sends it in a UTF-8 locale, and the results stay for the
// next key: Ctrl-S is no flow control, the two bytes of é are one key, and an LF is one key. A
// date line sent in one burst with an extra Enter strikes nothing: what waited is dropped.
struct strike_case {
    const char* name;
    const char* date_send;  // the date line and what comes with it, in one send
    const char* strike;     // the strike key's bytes
};

void PrintTo(const strike_case& c, std::ostream* os) { *os << c.name; }

class strike_key_test : public keys_test, public ::testing::WithParamInterface<strike_case> {};

TEST_P(strike_key_test, strikes_once_and_the_results_stay) {
    const strike_case& c = GetParam();
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run =
        start_at_menu({.faketime = "1990-04-10 12:00:05.5", .env = {"LC_ALL=C.UTF-8"}});
    tmux().type("4");
    ASSERT_TRUE(enter_line(tmux(), 13, "Current time: ", "12:00:00"));
    ASSERT_TRUE(tmux().wait_text(20, 14, "Current date: ")) << tmux().last().dump();
    send_text(c.date_send);
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tmux().last().row(18).empty()) << "struck before the key\n"
                                               << tmux().last().dump();
    send_text(c.strike);
    EXPECT_TRUE(tmux().wait_text(41, 19, "0.137500 seconds per day")) << tmux().last().dump();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tmux().wait_text(41, 19, "0.137500 seconds per day"))
        << "the results went with the strike key\n"
        << tmux().last().dump();
    tmux().type("k");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) { return shows_menu_and_clock(s); }))
        << tmux().last().dump();
    expect_clean_exit(run);
}

INSTANTIATE_TEST_SUITE_P(
    keys, strike_key_test,
    ::testing::Values(strike_case{"space", "4/10/1990\r", " "},
                      strike_case{"ctrl_s", "4/10/1990\r", "\x13"},
                      strike_case{"e_acute", "4/10/1990\r", "\xc3\xa9"},
                      strike_case{"line_feed", "4/10/1990\r", "\n"},
                      strike_case{"enter_enter_in_one_send", "4/10/1990\r\r", " "},
                      strike_case{"cr_lf_enter", "4/10/1990\r\n", " "}),
    [](const auto& info) { return std::string(info.param.name); });

// The keypad's Enter ends a line, and its digits type digits, in either keypad mode, on a
// terminal type whose description does not name the keypad's Enter, and under the Linux
// console's type, where tmux sends it as LF.
class keypad_test : public keys_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(keypad_test, enters_and_types_digits_under_tmux) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5", .term = GetParam()});
    tmux().type("4");
    ASSERT_TRUE(tmux().wait_text(20, 13, "Current time: ")) << tmux().last().dump();
    // Keypad 1 and 2 in application mode, then the digits and the Enter key as tmux sends them.
    send_bytes({"1b", "4f", "71", "1b", "4f", "72"});
    tmux().type(":00:00");
    ASSERT_TRUE(tmux().wait_text(20, 13, "Current time: 12:00:00")) << tmux().last().dump();
    tmux().key("KPEnter");
    ASSERT_TRUE(tmux().wait_text(20, 14, "Current date: ")) << tmux().last().dump();
    tmux().type("4/10/1990");
    ASSERT_TRUE(tmux().wait_text(20, 14, "Current date: 4/10/1990")) << tmux().last().dump();
    send_bytes({"1b", "4f", "4d"});  // the keypad's Enter in application mode
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    EXPECT_TRUE(tmux().last().row(18).empty()) << "the Enter struck as well\n"
                                               << tmux().last().dump();
    tmux().type(" ");
    EXPECT_TRUE(tmux().wait_text(41, 19, "0.137500 seconds per day")) << tmux().last().dump();
    tmux().type("k");
    expect_clean_exit(run);
}

INSTANTIATE_TEST_SUITE_P(terms, keypad_test, ::testing::Values("tmux-256color", "linux"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// A paste from the terminal, which kronlog asked to bracket: at the menu it chooses nothing; in
// a line it types its first line and leaves the line to the user's Enter.
TEST_F(keys_test, a_paste_chooses_nothing_and_types_one_line) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"});
    const auto paste = [&](const std::string& text) {
        tmux().tmux({"set-buffer", "-b", "kronlog-test", text});
        tmux().tmux({"paste-buffer", "-p", "-b", "kronlog-test", "-t", "main"});
    };
    paste("hello 12:00:00\n3\n5\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tmux().wait_for(
        [](const screen_capture& s) { return shows_menu_and_clock(s) && blank_from(s, 10); }))
        << tmux().last().dump();
    EXPECT_EQ(read_file(work_path("kronlog.dat")), worked_mark) << "the paste marked";

    tmux().type("4");
    ASSERT_TRUE(tmux().wait_text(20, 13, "Current time: ")) << tmux().last().dump();
    paste("12:00:00\n4/10/1990\n");
    ASSERT_TRUE(tmux().wait_text(20, 13, "Current time: 12:00:00")) << tmux().last().dump();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tmux().last().row(14).empty()) << "the paste ended the line\n"
                                               << tmux().last().dump();
    tmux().key("Enter");
    ASSERT_TRUE(enter_line(tmux(), 14, "Current date: ", "4/10/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    tmux().type(" ");
    EXPECT_TRUE(tmux().wait_text(41, 19, "0.137500 seconds per day")) << tmux().last().dump();
    tmux().type("k");
    expect_clean_exit(run);
}

TEST_F(keys_test, a_reference_corrected_with_backspace_is_what_it_shows) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "1990-04-10 12:00:05.5"});
    tmux().type("4");
    ASSERT_TRUE(tmux().wait_text(20, 13, "Current time: ")) << tmux().last().dump();
    tmux().type("12:01");
    tmux().key("BSpace");
    tmux().key("Left");  // a cursor key inside the line shows nothing and is not stored
    tmux().type("0:00");
    ASSERT_TRUE(tmux().wait_for(
        [](const screen_capture& s) { return s.row_is(13, 20, "Current time: 12:00:00"); }))
        << tmux().last().dump();
    tmux().key("Enter");
    ASSERT_TRUE(enter_line(tmux(), 14, "Current date: ", "4/10/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    tmux().type(" ");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.row_is(18, 10, "Your real time clock is off by 164062.250000 ticks per day") &&
               s.row_is(19, 41, "0.137500 seconds per day") &&
               s.row_is(20, 41, "5.500000 seconds per month");
    })) << tmux().last().dump();
    tmux().type("k");
    expect_clean_exit(run);
}

TEST_F(keys_test, the_top_line_runs_second_by_second_at_the_strike_prompt) {
    write_file(work_path("kronlog.dat"), worked_mark);
    const int run = start_at_menu({.faketime = "@1990-04-10 11:59:50"});
    tmux().type("4");
    ASSERT_TRUE(enter_line(tmux(), 13, "Current time: ", "12:00:00"));
    ASSERT_TRUE(enter_line(tmux(), 14, "Current date: ", "4/10/1990"));
    ASSERT_TRUE(tmux().wait_text(20, 16, press_prompt)) << tmux().last().dump();
    // Three different seconds in a row, each later than the one before, in the clock's place
    // and colours. However long a loaded machine took to get here, the clock still reads the
    // faked day: the seconds are counted whatever they are.
    std::vector<int> seen;
    EXPECT_TRUE(tmux().wait_for([&](const screen_capture& s) {
        const std::string clock = s.text(50, 1, 20);
        int h = 0, m = 0, sec = 0;
        if (!clock.starts_with("4-10-1990  ") || !in_clock_colours(s, 1) ||
            std::sscanf(clock.c_str() + 11, "%2d:%2d:%2d", &h, &m, &sec) != 3)
            return false;
        const int at = h * 3600 + m * 60 + sec;
        if (seen.empty() || seen.back() != at) {
            EXPECT_TRUE(seen.empty() || at > seen.back()) << "the clock went back: " << clock;
            seen.push_back(at);
        }
        return seen.size() >= 3;
    })) << tmux().last().dump();
    EXPECT_GE(seen.front(), 11 * 3600 + 59 * 60 + 50) << "the clock is not the faked one";
    EXPECT_TRUE(tmux().last().row_is(16, 20, press_prompt)) << tmux().last().dump();
    // Escape strikes. The key that ends the results waits for them: sent within the escape delay,
    // the two would arrive as Alt and k.
    tmux().key("Escape");
    EXPECT_TRUE(tmux().wait_for([](const screen_capture& s) {
        return s.row(18).find("Your real time clock is off by") != std::string::npos;
    })) << tmux().last().dump();
    tmux().type("k");
    expect_clean_exit(run);
}

}  // namespace
}  // namespace kronlog::e2e
