// The number of queries --samples takes: a whole number from 1 to most_samples, nothing else.
#include <gtest/gtest.h>

#include <string>

#include "cli/ntp.hpp"

namespace kronlog {
namespace {

TEST(CliNtp, SamplesAreAWholeNumberFrom1To100) {
    ASSERT_EQ(most_samples, 100);
    const struct {
        const char* text;
        int samples;  // 0 where refused
    } cases[] = {
        {"0", 0},    {"1", 1},   {"8", 8},    {"100", 100}, {"101", 0}, {"-1", 0},
        {"", 0},     {"+8", 0},  {"8 ", 0},   {"08", 8},    {"1e2", 0}, {"99999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_samples(c.text), c.samples) << "'" << c.text << "'";
}

}  // namespace
}  // namespace kronlog
