#include "terminal_script.hpp"

#include <deque>

#include "platform/clock_host.hpp"
#include "platform/console.hpp"
#include "platform/keys.hpp"
#include "platform/terminal.hpp"

namespace kronlog {

namespace {

struct scripted_key {
    int codes[2];
    int count;  // 0: no key, at a timed wait
    std::function<void()> at;
    bool ahead = false;  // typed before the program asked: a discard drops it
    bool pasted = false;
};

std::deque<scripted_key> keys;
int timeout_count = 0;
int discard_count = 0;
bool held_by_stop = false;

}  // namespace

bool terminal_read_key(screen&, long long timeout_ns, key_event& k, next_frame frame) {
    if (timeout_ns < 0)
        while (!keys.empty() && keys.front().count == 0)
            keys.pop_front();
    if (keys.empty()) {
        // Only a look at whether a key is waiting can end without one: any longer wait would
        // be for a key that never comes.
        if (timeout_ns != 0)
            throw script::exhausted{};
        ++timeout_count;
        return false;
    }
    scripted_key key = std::move(keys.front());
    keys.pop_front();
    if (key.at)
        key.at();
    if (key.count == 0) {
        ++timeout_count;
        // The time ran out: the screen from now on is drawn, as the real terminal has it drawn
        // and shown at that moment.
        if (frame)
            frame(false);
        return false;
    }
    // As the real terminal does, the clock is read the moment the key is there.
    k.arrival = host_clock_now();
    k.key = {{key.codes[0], key.codes[1]}, key.count, key.pasted};
    return true;
}

bool terminal_keys_held_by_stop() {
    const bool held = held_by_stop;
    held_by_stop = false;
    return held;
}

void terminal_discard_input() {
    ++discard_count;
    while (!keys.empty() && keys.front().ahead)
        keys.pop_front();
}

namespace script {

void clear() {
    keys.clear();
    timeout_count = 0;
    discard_count = 0;
    held_by_stop = false;
    // Take any half of a key the last test left in the console.
    while (key_waiting(0))
        getch();
}

void stopped_with_keys() { held_by_stop = true; }

void key(int c, std::function<void()> at) { keys.push_back({{c, 0}, 1, std::move(at)}); }

void extended(int scan, std::function<void()> at) {
    keys.push_back({{0, scan}, 2, std::move(at)});
}

void type(std::string_view text) {
    for (const char c : text)
        key(static_cast<unsigned char>(c));
}

void bytes(std::string_view raw, bool utf8) {
    key_decoder decoder{};
    decoder.utf8 = utf8;
    while (!raw.empty()) {
        key_codes k{};
        const std::size_t used = decode_key(decoder, raw, true, k);
        if (k.count > 0)
            keys.push_back({{k.codes[0], k.codes[1]}, k.count, {}, false, k.pasted});
        raw.remove_prefix(used);
    }
}

void no_key(std::function<void()> at) { keys.push_back({{0, 0}, 0, std::move(at)}); }

void typed_ahead(std::string_view text) {
    for (const char c : text)
        keys.push_back({{static_cast<unsigned char>(c), 0}, 1, {}, true});
}

int discards() { return discard_count; }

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
