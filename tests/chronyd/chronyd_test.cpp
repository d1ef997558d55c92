// The client against chrony's own server on the loopback, with the real time of day: chronyd
// serves this machine's clock, so the clock must come out on time, to within the loopback's
// round trip.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>

#include "chronyd_server.hpp"
#include "ntp_responder.hpp"
#include "core/words.hpp"
#include "platform/ntp_client.hpp"

namespace kronlog {
namespace {

using test::chronyd_options;
using test::chronyd_server;

class ChronydFamily : public ::testing::TestWithParam<bool> {};

TEST_P(ChronydFamily, ALocalServerGivesTheClockOnTimeWithinAMillisecond) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    const bool v6 = GetParam();
    const ntp_measurement m = measure_ntp(v6 ? chronyd.server6() : chronyd.server4());
    ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
    EXPECT_EQ(m.address, v6 ? "::1" : "127.0.0.1");
    // Every query goes out to a server that answers. A reply that comes later than a quarter
    // of a second after the last query is given up, as it would be from any server, so on a
    // loaded machine not every reply need count; the best of those that do is on time.
    EXPECT_EQ(m.queries, 8);
    EXPECT_GE(m.replies, 1);
    EXPECT_LE(m.replies, 8);
    EXPECT_GT(m.best.bound, 0);
    EXPECT_LT(m.best.bound, 0.001);
    EXPECT_LT(std::fabs(m.best.offset), 0.001);
    EXPECT_GE(m.best.delay, 0);
    EXPECT_EQ(m.best.stratum, 10);  // "local stratum 10"
}

INSTANTIATE_TEST_SUITE_P(Loopback, ChronydFamily, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(Chronyd, AServerWithoutAReferenceIsRefusedAsUnsynchronised) {
    const chronyd_server chronyd(chronyd_options{.local = false});
    REQUIRE_CHRONYD(chronyd);
    const ntp_measurement m = measure_ntp(chronyd.server4());
    EXPECT_EQ(m.outcome.status, ntp_status::unsynchronised);
    EXPECT_EQ(ntp_reason(m.outcome), "unsynchronised server");
    EXPECT_EQ(m.replies, 0);
}

// A port beside chronyd's that nothing listens on fails, and soon: at once where the host says
// so, after the 3 s of waiting where it does not.
TEST(Chronyd, AClosedPortFailsWithin3Point5Seconds) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    const std::string closed = test::closed_udp_server();
    ASSERT_FALSE(closed.empty());

    const auto start = std::chrono::steady_clock::now();
    const ntp_measurement m = measure_ntp(closed);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(m.outcome.status == ntp_status::unreachable ||
                m.outcome.status == ntp_status::no_reply)
        << ntp_reason(m.outcome);
    EXPECT_LT(took.count(), 3.5);
}

}  // namespace
}  // namespace kronlog
