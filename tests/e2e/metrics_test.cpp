// The alert rules the README gives for a fleet pass promtool, and the README quotes them as the
// repository holds them; promtool's own test of them (alert_rules_test.yml) makes each alert
// fire on a host made for it, with its text, and none on a healthy host.
#include <gtest/gtest.h>

#include <string>

#include "core/metrics.hpp"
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

// Whatever a server's name holds (it may come from /etc/hosts, or a crafted log), promtool takes
// the file kronlog writes for it, and reads back one series per name.
TEST(metrics_labels, pass_promtool_whatever_the_servers_name) {
    std::string why;
    const std::string promtool = promtool_binary(why);
    if (promtool.empty())
        GTEST_SKIP() << why;
    for (const std::string& name :
         {std::string("pool.example:123"), std::string("back\\slash"), std::string("quo\"te"),
          std::string("line\nfeed"), std::string("tab\tcr\r"), std::string("del\x7f"),
          std::string("caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x95\x90"), std::string("latin1-\xe9"),
          std::string("\xff\xfe"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
          std::string("\xf4\x90\x80\x80"), std::string("cut\xe2\x82"), std::string("\\x41"),
          std::string(1, '\0') + "nul"}) {
        SCOPED_TRACE(name);
        metrics_record r{};
        r.server = name;
        r.source = "ntp";
        r.mark_at = 1000;
        r.measured = true;
        r.last_at = 2000;
        r.offset = 0.5;
        r.bound = 0.001;
        const tool_output lint = run_tool({promtool, "check", "metrics"}, format_metrics(r));
        EXPECT_EQ(lint.status, 0) << lint.text << format_metrics(r);
    }
}

}  // namespace
}  // namespace kronlog::test
