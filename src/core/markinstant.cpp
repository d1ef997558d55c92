/*
 * Finds when a mark was taken, from its log line if it has one and otherwise from its local
 * numbers. A stretch the history holds is moved out of it, so it can be taken only once.
 */
#include "core/markinstant.hpp"

#include <utility>

namespace kronlog {

std::int64_t mark_instant(const mark_record& mark, const std::optional<logged_mark>& logged,
                          local_reader to_utc) {
    if (logged)
        return static_cast<std::int64_t>(logged->at.tv_sec) * 100 + logged->at.tv_nsec / 10'000'000;
    const std::time_t at = to_utc(mark.ty0, mark.tmo0, mark.td0, mark.th0, mark.tm0, mark.ts0, 0);
    return static_cast<std::int64_t>(at) * 100 + mark.ths0;
}

namespace {

// The instant of hundredths since the epoch.
timespec instant_of(std::int64_t hundredths) {
    std::int64_t sec = hundredths / 100;
    std::int64_t h = hundredths % 100;
    // Division rounds toward zero, so -150 hundredths gives -1 and -50; this makes them -2 s and
    // 500,000,000 ns, since tv_nsec must not be negative.
    if (h < 0) {
        h += 100;
        --sec;
    }
    return {static_cast<std::time_t>(sec), static_cast<long>(h * 10'000'000)};
}

}  // namespace

stretch stretch_to_measure(history_builder& h, const mark_record& mark, local_reader to_utc) {
    if (stretch* held = held_stretch(h))
        return std::move(*held);
    return bare_stretch(mark, instant_of(mark_instant(mark, std::nullopt, to_utc)));
}

}  // namespace kronlog
