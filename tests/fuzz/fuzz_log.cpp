// The log reader on any bytes: a line taken as a mark line is written back by the writer as a
// line that reads the same, and the search for the state of a mark finds what a plain scan of
// the lines finds.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/logfile.hpp"
#include "fuzz_check.hpp"

namespace {

bool same(const kronlog::mark_record& a, const kronlog::mark_record& b) {
    return a.th0 == b.th0 && a.tm0 == b.tm0 && a.ts0 == b.ts0 && a.ths0 == b.ths0 &&
           a.tmo0 == b.tmo0 && a.td0 == b.td0 && a.ty0 == b.ty0;
}

bool same(const kronlog::clock_state& a, const kronlog::clock_state& b) {
    return a.boot == b.boot && a.rt_boot == b.rt_boot && a.boot_mono == b.boot_mono &&
           a.tick == b.tick && a.freq == b.freq && a.hz == b.hz && a.status == b.status &&
           a.synchronised == b.synchronised;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view log(reinterpret_cast<const char*>(data), size);

    std::optional<kronlog::logged_mark> last;
    for (std::string_view rest = log; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto m = kronlog::parse_mark_line(line);
        if (!m)
            continue;
        last = m;
        const std::string written = kronlog::format_mark_line(m->mark, m->at, m->state);
        require(written.find_first_of("\r\n") == std::string::npos, "a line break was written");
        const auto back = kronlog::parse_mark_line(written);
        require(back.has_value(), "a written mark line does not read back");
        require(same(back->mark, m->mark) && same(back->state, m->state) &&
                    back->at.tv_sec == m->at.tv_sec && back->at.tv_nsec == m->at.tv_nsec,
                "a written mark line reads back different");
    }
    if (last) {
        const auto found = kronlog::last_mark_state(log, last->mark);
        require(found.has_value(), "the last mark line was not found");
        require(same(*found, last->state), "an earlier line of the mark was taken");
    }
    return 0;
}
