// The key decoder's cost on a megabyte of the worst bytes a terminal can send: floods of
// Escapes, sequences that never end or end just inside the bound, UTF-8 lead bytes, pastes and
// noise. Each is fed through the input as reads of a terminal deliver them, all that fits at
// once and then byte by byte, and the CPU time of decoding it is printed beside the target.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.hpp"

namespace {

constexpr std::size_t mega = 1'000'000;
constexpr double target_ms = 100.0;

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string repeat(std::string_view part, std::size_t size) {
    std::string s;
    s.reserve(size + part.size());
    while (s.size() < size)
        s += part;
    s.resize(size);
    return s;
}

struct input_case {
    const char* name;
    std::string bytes;
};

std::vector<input_case> cases() {
    std::mt19937 random(1);
    std::string noise(mega, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    return {
        {"Escapes", std::string(mega, '\033')},
        {"ESC [ and parameters, never ended", "\033[" + repeat("1;", mega - 2)},
        {"sequences of 250 bytes", repeat("\033[" + std::string(247, '1') + "~", mega)},
        {"UTF-8 lead bytes", std::string(mega, '\xE2')},
        {"typed text", repeat("12:00:05\r", mega)},
        {"a paste", "\033[200~" + repeat("hello 12:00:00 ", mega - 12) + "\033[201~"},
        {"cursor keys", repeat("\033[A\033[1;5D\033OP", mega)},
        {"random bytes", noise},
    };
}

// Decodes all of bytes in reads of at most read_size bytes; returns the keys and the CPU time.
double decode(const std::string& bytes, std::size_t read_size, std::size_t& keys) {
    static kronlog::key_input in;
    in = kronlog::key_input{};
    in.decoder.utf8 = true;
    kronlog::key_event k{};
    keys = 0;
    const double start = cpu_ms();
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t n = std::min({rest.size(), read_size, kronlog::input_room(in)});
        kronlog::input_add(in, rest.substr(0, n));
        rest.remove_prefix(n);
        while (kronlog::input_take(in, false, k))
            ++keys;
    }
    while (kronlog::input_take(in, true, k))
        ++keys;
    return cpu_ms() - start;
}

}  // namespace

int main() {
    std::printf("CPU time to decode 1 MB (target: well under %.0f ms)\n", target_ms);
    std::printf("%-36s %14s %14s %10s\n", "input", "reads as fit", "1-byte reads", "keys");
    double worst_whole = 0, worst_single = 0;
    for (const input_case& c : cases()) {
        std::size_t keys = 0, keys_single = 0;
        // The best of three runs of each, so that a busy machine does not add its own noise.
        double whole = 1e9, single = 1e9;
        for (int run = 0; run < 3; ++run) {
            whole = std::min(whole, decode(c.bytes, kronlog::input_capacity, keys));
            single = std::min(single, decode(c.bytes, 1, keys_single));
        }
        worst_whole = std::max(worst_whole, whole);
        worst_single = std::max(worst_single, single);
        std::printf("%-36s %11.2f ms %11.2f ms %10zu\n", c.name, whole, single, keys);
    }
    // Byte by byte, each read also reads the clock for the arrival of what it brings, as a real
    // read does; a real read costs a system call besides, far more than its decoding.
    std::printf("worst: %.2f ms in reads as they fit, %.2f ms in 1-byte reads: %s\n", worst_whole,
                worst_single,
                std::max(worst_whole, worst_single) < target_ms ? "under the target"
                                                                : "OVER THE TARGET");
    return 0;
}
