// The seven numbers of a moment carried from the clock's records to the mark's and back, and the
// ranges a mark may hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "core/moments.hpp"

namespace kronlog {
namespace {

// Every field a different number, so that two fields swapped in a conversion show.
constexpr time clock_time{.ti_min = 5, .ti_hour = 14, .ti_hund = 37, .ti_sec = 9};
constexpr date clock_date{.da_year = 1990, .da_day = 3, .da_mon = 7};
constexpr moment fourteen_five{14, 5, 9, 37, 7, 3, 1990};
constexpr mark_record fourteen_five_mark{14, 5, 9, 37, 7, 3, 1990};

TEST(CoreMoments, TheClocksFieldsLandInTheirPlaces) {
    EXPECT_EQ(moment_of(clock_time, clock_date), fourteen_five);
    EXPECT_EQ(mark_of(clock_time, clock_date), fourteen_five_mark);
    EXPECT_EQ(moment_of(fourteen_five_mark), fourteen_five);
    EXPECT_EQ(mark_of(fourteen_five), fourteen_five_mark);
}

TEST(CoreMoments, AMarkIsValidOnlyWithEveryFieldInItsRange) {
    const mark_record lowest{0, 0, 0, 0, 1, 1, first_year};
    const mark_record highest{23, 59, 59, 99, 12, 31, last_year};
    EXPECT_TRUE(valid(lowest));
    EXPECT_TRUE(valid(highest));
    // Each field one past its bound, the others in range.
    std::int32_t mark_record::* const fields[] = {&mark_record::th0,  &mark_record::tm0,
                                                  &mark_record::ts0,  &mark_record::ths0,
                                                  &mark_record::tmo0, &mark_record::td0,
                                                  &mark_record::ty0};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(i);
        mark_record below = lowest;
        below.*fields[i] -= 1;
        EXPECT_FALSE(valid(below));
        mark_record above = highest;
        above.*fields[i] += 1;
        EXPECT_FALSE(valid(above));
    }
}

}  // namespace
}  // namespace kronlog
