// The log's lines on any bytes: a line taken as a mark line is written back by the writer as a
// line that reads the same. The history over the same bytes holds together: every stretch begins
// with its mark and fits what it says it fits, and the stretch of one mark held alone, as the
// dialogue and the menu take it, is the last mark line of its numbers with the same points. A
// measure line reads the same after any lines as alone, and a correction line written back reads
// as it was written. Any bytes as a server's name come back from its field as they went in, and
// its metrics label is UTF-8 text with the format's escapes alone.

#include <cstdint>
#include <string>
#include <string_view>

#include <cmath>

#include "core/history.hpp"
#include "core/logfile.hpp"
#include "core/metrics.hpp"
#include "fuzz_check.hpp"

namespace {

bool same(const kronlog::clock_state& a, const kronlog::clock_state& b) {
    return a.boot == b.boot && a.rt_boot == b.rt_boot && a.boot_mono == b.boot_mono &&
           a.tick == b.tick && a.freq == b.freq && a.hz == b.hz && a.status == b.status &&
           a.synchronised == b.synchronised;
}

// Calls f with each line of log as the log's reader hands it out, without its line break.
template <class F>
void for_each_line(std::string_view log, F f) {
    for (std::string_view rest = log; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        f(line);
    }
}

// Whether text is what may stand between a label's quotes: UTF-8 (no overlong form, surrogate or
// code past U+10FFFF), no bare double quote or line feed, and a backslash only before a
// backslash, a double quote or n.
bool label_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '"' || b == '\n')
            return false;
        if (b == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"' && text[i + 1] != 'n'))
                return false;
            i += 2;
            continue;
        }
        const int n = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3
                                 : (b & 0xf8) == 0xf0 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        unsigned long cp = n == 1 ? b : b & (0x7f >> n);
        for (int k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (c & 0x3f);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view log(reinterpret_cast<const char*>(data), size);

    // The whole input as a server's name.
    kronlog::network_measurement n{};
    n.host = std::string(log);
    const std::string line = kronlog::format_network_measure_line(n);
    const auto source = kronlog::field_value(line, "source");
    require(source && kronlog::host_of_field(*source) == "ntp:" + n.host,
            "a server's name does not come back from its field");
    require(label_text(kronlog::label_value(n.host)), "a label the collector would not take");

    std::optional<kronlog::logged_mark> last;
    for_each_line(log, [&](std::string_view line) {
        const auto m = kronlog::parse_mark_line(line);
        if (!m)
            return;
        // The history takes a mark line only from its first byte on.
        if (line.starts_with("mark "))
            last = m;
        const std::string written = kronlog::format_mark_line(m->mark, m->at, m->state);
        require(written.find_first_of("\r\n") == std::string::npos, "a line break was written");
        const auto back = kronlog::parse_mark_line(written);
        require(back.has_value(), "a written mark line does not read back");
        require(back->mark == m->mark && same(back->state, m->state) &&
                    back->at.tv_sec == m->at.tv_sec && back->at.tv_nsec == m->at.tv_nsec,
                "a written mark line reads back different");
    });
    // A reader that reads line after line reads each as it reads alone.
    kronlog::measure_reader reader;
    for_each_line(log, [&](std::string_view line) {
        const auto alone = kronlog::parse_measure_line(line);
        const bool read = kronlog::parse_measure_line(line, reader);
        require(read == alone.has_value(), "a measure line reads otherwise after other lines");
        const kronlog::logged_measure& m = reader.measure;
        require(!read || (m.mark == alone->mark && m.reference == alone->reference &&
                          m.reading.tv_sec == alone->reading.tv_sec &&
                          m.reading.tv_nsec == alone->reading.tv_nsec &&
                          m.ahead == alone->ahead && m.elapsed == alone->elapsed &&
                          m.error == alone->error && m.network == alone->network &&
                          m.authenticated == alone->authenticated &&
                          m.doubted == alone->doubted && same(m.state, alone->state)),
                "a measure line reads different after other lines");
    });
    const auto feed = [&](kronlog::history_builder& h) {
        for_each_line(log, [&](std::string_view line) {
            kronlog::add_line(h, line);
            if (const auto c = kronlog::parse_correction_line(line)) {
                const std::string written = kronlog::format_correction_line(*c);
                const auto back = kronlog::parse_correction_line(written);
                require(back.has_value(), "a written correction line does not read back");
                require(kronlog::format_correction_line(*back) == written,
                        "a written correction line reads back different");
            }
            if (const auto e = kronlog::parse_exclusion_line(line)) {
                const auto back = kronlog::parse_exclusion_line(
                    kronlog::format_exclusion_line(e->id, e->exclude));
                require(back && back->id.tv_sec == e->id.tv_sec &&
                            back->id.tv_nsec == e->id.tv_nsec && back->exclude == e->exclude,
                        "an exclusion line reads back different");
            }
        });
    };
    kronlog::history_builder h;
    feed(h);
    for (auto& [number, s] : h.open) {
        kronlog::finish_stretch(s, h);
        require(!s.points.empty() && s.points.front().is_mark, "a stretch without its mark first");
        int fitted = 0;
        for (const auto& p : s.points) {
            fitted += p.fitted;
            require(p.is_mark == (&p == &s.points.front()), "a second mark in a stretch");
            require(!s.fit.known || std::isfinite(p.residual) || !std::isfinite(p.offset) ||
                        !std::isfinite(p.elapsed),
                    "a residual of finite figures is not finite");
        }
        require(fitted == s.fitted, "the fit counts other points than it shows fitted");
        if (number == h.marks) {
            kronlog::history_builder alone;
            alone.only = s.mark.mark;
            feed(alone);
            kronlog::stretch* held = kronlog::held_stretch(alone);
            require(held != nullptr, "the last mark's stretch is not held alone");
            kronlog::finish_stretch(*held, alone);
            require(held->number == number && held->fitted == s.fitted,
                    "the dialogue is given other points than the history fits");
        }
    }
    if (last) {
        kronlog::history_builder alone;
        alone.only = last->mark;
        feed(alone);
        const kronlog::stretch* found = kronlog::held_stretch(alone);
        require(found != nullptr, "the last mark line was not found");
        // A correction since the mark begins a stretch of its own: the mark's is the first.
        const kronlog::stretch& first = found->earlier.empty() ? *found : found->earlier.front();
        require(same(first.mark.state, last->state), "an earlier line of the mark was taken");
    }
    return 0;
}
