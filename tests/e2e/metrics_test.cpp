// The alert rules the README gives for a fleet pass promtool, and the README quotes them as the
// repository holds them; promtool's own test of them (alert_rules_test.yml) makes each alert
// fire on a host made for it, with its text, and none on a healthy host.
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
    EXPECT_NE(r.text.find("SUCCESS: 5 rules found"), std::string::npos) << r.text;
    const tool_output t = run_tool(
        {promtool, "test", "rules", std::string(KRONLOG_SOURCE_DIR) + "/tests/e2e/alert_rules_test.yml"});
    EXPECT_EQ(t.status, 0) << t.text;
    EXPECT_NE(t.text.find("SUCCESS"), std::string::npos) << t.text;
}

}  // namespace
}  // namespace kronlog::test
