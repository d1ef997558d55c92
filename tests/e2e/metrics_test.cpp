// The alert rules the README gives for a fleet pass promtool, and the README quotes them as the
// repository holds them.
#include <gtest/gtest.h>

#include <string>

#include "prometheus_tools.hpp"

namespace kronlog::test {
namespace {

TEST(alert_rules, pass_promtool_and_stand_in_the_readme) {
    const std::string rules = std::string(KRONLOG_SOURCE_DIR) + "/doc/kronlog.rules.yml";
    const std::string text = slurp(rules);
    ASSERT_FALSE(text.empty()) << rules;
    EXPECT_NE(slurp(std::string(KRONLOG_SOURCE_DIR) + "/README.md").find(text),
              std::string::npos)
        << "README.md does not quote " << rules;
    std::string why;
    const std::string promtool = promtool_binary(why);
    if (promtool.empty())
        GTEST_SKIP() << why;
    const tool_output r = run_tool({promtool, "check", "rules", rules});
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("SUCCESS: 2 rules found"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace kronlog::test
