// When the mark was: its logged instant where the log has one, else its local time as the zone
// reads it, to the hundredth on either side of the epoch.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "core/markinstant.hpp"

namespace kronlog {
namespace {

const mark_record mark{12, 30, 15, 50, 3, 1, 1990};

// A zone that puts 1-3-1990 12:30:15 at the UTC second zone_second and knows no other local time.
std::time_t zone_second = 0;
std::time_t zone(int year, int month, int day, int hour, int minute, int second, std::time_t) {
    const bool asked = year == 1990 && month == 3 && day == 1 && hour == 12 && minute == 30 &&
                       second == 15;
    return asked ? zone_second : -999999;
}

TEST(MarkInstant, TheLogsInstantComesFirstThenTheMarksLocalTime) {
    zone_second = 636294615;
    const logged_mark logged{mark, {636294600, 129999999}, {}};
    EXPECT_EQ(mark_instant(mark, logged, zone), 63629460012) << "the log's hundredths, cut";
    EXPECT_EQ(mark_instant(mark, std::nullopt, zone), 63629461550) << "the mark's hundredths";
}

TEST(MarkInstant, AMarkTheLogLacksIsMeasuredFromItsLocalTimeEvenBeforeTheEpoch) {
    const struct {
        std::time_t second;
        timespec at;
    } cases[] = {
        {636294615, {636294615, 500000000}},
        // Half a second past -1 s is -0.5 s: the hundredths count up from a whole second below.
        {-1, {-1, 500000000}},
        {-2, {-2, 500000000}},
    };
    for (const auto& c : cases) {
        zone_second = c.second;
        history_builder h;
        h.only = mark;
        const stretch s = stretch_to_measure(h, mark, zone);
        ASSERT_EQ(s.points.size(), 1u);
        EXPECT_TRUE(s.points.front().is_mark);
        EXPECT_EQ(s.points.front().id.tv_sec, c.at.tv_sec) << c.second;
        EXPECT_EQ(s.points.front().id.tv_nsec, c.at.tv_nsec) << c.second;
    }
}

}  // namespace
}  // namespace kronlog
