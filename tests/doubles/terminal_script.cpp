#include "terminal_script.hpp"

#include <deque>

#include "platform/console.hpp"
#include "platform/terminal.hpp"

namespace kronlog {

namespace {

struct scripted_key {
    int codes[2];
    int count;  // 0: no key, at a timed wait
    std::function<void()> at;
};

std::deque<scripted_key> keys;
int timeout_count = 0;

}  // namespace

int terminal_read_key(screen&, int timeout_ms, int codes[2]) {
    if (timeout_ms < 0)
        while (!keys.empty() && keys.front().count == 0)
            keys.pop_front();
    if (keys.empty()) {
        if (timeout_ms < 0)
            throw script::exhausted{};
        ++timeout_count;
        return 0;
    }
    scripted_key k = std::move(keys.front());
    keys.pop_front();
    if (k.at)
        k.at();
    if (k.count == 0)
        ++timeout_count;
    codes[0] = k.codes[0];
    codes[1] = k.codes[1];
    return k.count;
}

namespace script {

void clear() {
    keys.clear();
    timeout_count = 0;
    // Take any half of a key the last test left in the console.
    while (bioskey(1))
        getch();
}

void key(int c, std::function<void()> at) { keys.push_back({{c, 0}, 1, std::move(at)}); }

void extended(int scan, std::function<void()> at) {
    keys.push_back({{0, scan}, 2, std::move(at)});
}

void type(std::string_view text) {
    for (const char c : text)
        key(static_cast<unsigned char>(c));
}

void no_key(std::function<void()> at) { keys.push_back({{0, 0}, 0, std::move(at)}); }

int left() { return static_cast<int>(keys.size()); }
int timeouts() { return timeout_count; }

std::string row_text(int row) {
    std::string text;
    for (const cell& c : console_screen().cells[row - 1])
        text += static_cast<char>(c.ch);
    return text;
}

unsigned char attr_at(int x, int y) { return console_screen().cells[y - 1][x - 1].attr; }

}  // namespace script

}  // namespace kronlog
