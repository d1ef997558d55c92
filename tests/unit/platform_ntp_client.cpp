// Measurements against a responder on the loopback: which replies are kept, which refused and
// why, and when an address is given up. The clock is the fake one, running on by 1 ms at every
// reading, so that each query's T1 and T4 lie exactly 1 ms apart.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "fake_clock.hpp"
#include "ntp_responder.hpp"
#include "core/words.hpp"
#include "platform/ntp_client.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using test::ntp_answer;
using test::ntp_responder;
using test::responder_options;

constexpr long long step_ns = 1'000'000;

// Short waits, so that a test that must wait for nothing to come stays short.
constexpr ntp_plan quick{.samples = 4, .interval_ns = 20'000'000, .give_up_ns = 500'000'000};

// The bound of the responder's replies but for the delay: root delay 2^-12 s over 2, root
// dispersion 2^-11 s, precision 2^-24 s.
constexpr double server_bound = 1.0 / 8192 + 1.0 / 2048 + 1.0 / (1 << 24);

class PlatformNtpClient : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::reset(test::utc(2026, 12, 22, 10, 0, 0));
        fake_clock::step_ns = step_ns;
    }
    void TearDown() override { fake_clock::reset(); }

    // A responder whose clock is 2.5 s ahead of where the fake clock starts.
    static responder_options options(std::vector<ntp_answer> answers = {ntp_answer::good}) {
        responder_options o;
        o.base = fake_clock::now;
        o.ahead_ns = 2'500'000'000;
        o.answers = std::move(answers);
        return o;
    }
};

class PlatformNtpClientFamily : public PlatformNtpClient,
                                public ::testing::WithParamInterface<int> {};

TEST_P(PlatformNtpClientFamily, KeepsTheValidReplyWithTheSmallestDelay) {
    responder_options o = options();
    o.family = GetParam();
    // Held 0.9 ms of the 1 ms round trip, the second reply has the smallest delay.
    o.hold_ns = {200'000, 900'000, 500'000, 0};
    const ntp_responder server(o);
    ASSERT_TRUE(server.ok());

    const ntp_measurement m = measure_ntp(server.server(), quick);
    ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
    EXPECT_EQ(m.address, GetParam() == AF_INET6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(m.replies, 4);
    EXPECT_EQ(m.queries, 4);
    EXPECT_EQ(server.requests(), 4);
    EXPECT_NEAR(m.best.delay, 0.0001, 1e-9);
    EXPECT_NEAR(m.best.bound, 0.00005 + server_bound, 1e-9);
    // The server's clock stands still while the fake clock runs on by 2 ms a query: the second
    // query left 2 ms after the first.
    EXPECT_NEAR(m.best.offset, 2.5 - 0.002 + (0.0009 - 0.001) / 2, 1e-9);
    EXPECT_EQ(m.best.t4.tv_nsec, 3 * step_ns);
}

INSTANTIATE_TEST_SUITE_P(Loopback, PlatformNtpClientFamily, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET6 ? "IPv6" : "IPv4"; });

TEST_F(PlatformNtpClient, SendsEightQueriesByDefault) {
    const ntp_responder server(options());
    ASSERT_TRUE(server.ok());
    const ntp_measurement m = measure_ntp(server.server());
    ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
    EXPECT_EQ(m.replies, 8);
    EXPECT_EQ(server.requests(), 8);
}

TEST_F(PlatformNtpClient, ARepeatedReplyCountsOnce) {
    responder_options o = options();
    o.copies = 3;
    const ntp_responder server(o);
    ASSERT_TRUE(server.ok());
    const ntp_measurement m = measure_ntp(server.server(), quick);
    ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
    EXPECT_EQ(m.replies, 4);
}

struct answers_case {
    const char* what;
    std::vector<ntp_answer> answers;
    const char* kiss_code;
    ntp_status status;
    const char* reason;
    int replies;   // valid ones kept
    int requests;  // the queries the server saw
    void (*edit)(ntp_header&) = nullptr;  // what the server changes in each reply
};

class PlatformNtpClientAnswers : public PlatformNtpClient,
                                 public ::testing::WithParamInterface<answers_case> {};

TEST_P(PlatformNtpClientAnswers, GiveTheSampleOrTheReason) {
    const answers_case& c = GetParam();
    responder_options o = options(c.answers);
    o.kiss_code = c.kiss_code;
    o.edit = c.edit;
    const ntp_responder server(o);
    ASSERT_TRUE(server.ok());
    const ntp_measurement m = measure_ntp(server.server(), quick);
    EXPECT_EQ(m.outcome.status, c.status);
    EXPECT_EQ(ntp_reason(m.outcome), c.reason);
    EXPECT_EQ(m.replies, c.replies);
    EXPECT_EQ(server.requests(), c.requests);
    if (c.status != ntp_status::ok) {
        EXPECT_EQ(m.address, "");
    }
}

const answers_case answers_cases[] = {
    {"every origin wrong", {ntp_answer::wrong_origin}, "RATE", ntp_status::origin_mismatch,
     "reply fails the checks: origin mismatch", 0, 4},
    {"unsynchronised", {ntp_answer::unsynchronised}, "RATE", ntp_status::unsynchronised,
     "unsynchronised server", 0, 4},
    {"silent", {ntp_answer::silent}, "RATE", ntp_status::no_reply, "no reply in time", 0, 4},
    // A kiss-o'-death ends the queries at once.
    {"RATE at once", {ntp_answer::kiss}, "RATE", ntp_status::kiss_rate, "kiss-o'-death RATE", 0,
     1},
    {"DENY at once", {ntp_answer::kiss}, "DENY", ntp_status::kiss_deny, "kiss-o'-death DENY", 0,
     1},
    {"another code", {ntp_answer::kiss}, "STEP", ntp_status::kiss_other, "kiss-o'-death STEP",
     0, 1},
    // A kiss-o'-death after good replies ends the measurement all the same, without a sample.
    {"RATE after a good reply", {ntp_answer::good, ntp_answer::kiss}, "RATE",
     ntp_status::kiss_rate, "kiss-o'-death RATE", 0, 2},
    {"DENY at the last query", {ntp_answer::good, ntp_answer::good, ntp_answer::good,
     ntp_answer::kiss}, "DENY", ntp_status::kiss_deny, "kiss-o'-death DENY", 0, 4},
    // Hostile or broken servers, each refused by its own check.
    {"version 0", {ntp_answer::good}, "RATE", ntp_status::bad_version,
     "reply fails the checks: not NTP version 1 to 4", 0, 4, [](ntp_header& h) { h.version = 0; }},
    {"version 7", {ntp_answer::good}, "RATE", ntp_status::bad_version,
     "reply fails the checks: not NTP version 1 to 4", 0, 4, [](ntp_header& h) { h.version = 7; }},
    {"never synchronised", {ntp_answer::good}, "RATE", ntp_status::unsynchronised,
     "unsynchronised server", 0, 4, [](ntp_header& h) { h.reference = 0; }},
    {"no transmit time", {ntp_answer::good}, "RATE", ntp_status::unsynchronised,
     "unsynchronised server", 0, 4, [](ntp_header& h) { h.transmit = 0; }},
    {"far from its reference", {ntp_answer::good}, "RATE", ntp_status::too_distant,
     "reply fails the checks: root distance over 3 s", 0, 4,
     [](ntp_header& h) { h.root_dispersion = 0x0003'0001; }},
    {"a precision of 127", {ntp_answer::good}, "RATE", ntp_status::coarse_precision,
     "reply fails the checks: clock resolution over 3 s", 0, 4,
     [](ntp_header& h) { h.precision = 127; }},
    {"stratum 1 GPS", {ntp_answer::good}, "RATE", ntp_status::ok, "measured", 4, 4,
     [](ntp_header& h) {
         h.stratum = 1;
         h.reference_id = 0x47505300u;
     }},
    {"good after refusals",
     {ntp_answer::unsynchronised, ntp_answer::wrong_origin, ntp_answer::good}, "RATE",
     ntp_status::ok, "measured", 2, 4},
    {"good after silence", {ntp_answer::silent, ntp_answer::silent, ntp_answer::silent,
     ntp_answer::good}, "RATE", ntp_status::ok, "measured", 1, 4},
};

INSTANTIATE_TEST_SUITE_P(Responder, PlatformNtpClientAnswers, ::testing::ValuesIn(answers_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// Every query asked for is sent while the server answers, however long that takes beside the
// wait for a reply; a server that falls silent is given up that wait after its last reply.
TEST_F(PlatformNtpClient, AnAnsweringServerGetsEveryQueryAndASilentOneIsGivenUp) {
    const ntp_plan plan{.samples = 30, .interval_ns = 10'000'000, .give_up_ns = 100'000'000};
    {
        const ntp_responder server(options());
        ASSERT_TRUE(server.ok());
        const ntp_measurement m = measure_ntp(server.server(), plan);
        ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
        EXPECT_EQ(m.replies, 30);
        EXPECT_EQ(m.queries, 30);
        EXPECT_EQ(server.requests(), 30);
    }
    {
        const ntp_responder server(options({ntp_answer::good, ntp_answer::good, ntp_answer::silent}));
        ASSERT_TRUE(server.ok());
        const ntp_measurement m = measure_ntp(server.server(), plan);
        ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
        EXPECT_EQ(m.replies, 2);
        EXPECT_EQ(m.queries, server.requests());
        EXPECT_GT(server.requests(), 2);
        EXPECT_LT(server.requests(), 30);
    }
}

// With one query there is no next one to wait for: its reply is waited for as long as any.
TEST_F(PlatformNtpClient, OneQueryWaitsForASlowReply) {
    responder_options o = options();
    o.wait_ns = 500'000'000;
    const ntp_responder server(o);
    ASSERT_TRUE(server.ok());
    const ntp_measurement m = measure_ntp(server.server(), {.samples = 1});
    ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
    EXPECT_EQ(m.replies, 1);
    EXPECT_EQ(m.queries, 1);
}

// A port nobody listens on: the host's word comes back at once, and the address is given up.
TEST_F(PlatformNtpClient, AClosedPortIsUnreachable) {
    const std::string closed = test::closed_udp_server();
    ASSERT_FALSE(closed.empty());

    const ntp_measurement m = measure_ntp(closed, quick);
    EXPECT_EQ(m.outcome.status, ntp_status::unreachable);
    EXPECT_EQ(m.outcome.error, ECONNREFUSED);
}

TEST_F(PlatformNtpClient, ATextThatNamesNoServerIsNotLookedUp) {
    for (const char* text : {"", ":123", "[::1", "[::1]123", "host:0", "host:65536", "host:12a"}) {
        const ntp_measurement m = measure_ntp(text, quick);
        EXPECT_EQ(m.outcome.status, ntp_status::bad_server) << text;
    }
}

TEST(PlatformNtpServer, AServerIsHostHostAndPortOrBracketedAddressAndPort) {
    const struct {
        const char* text;
        bool valid;
        const char* host;
        const char* port;
    } cases[] = {
        {"pool.example", true, "pool.example", "123"},
        {"192.0.2.1", true, "192.0.2.1", "123"},
        {"192.0.2.1:1123", true, "192.0.2.1", "1123"},
        {"router:65535", true, "router", "65535"},
        {"[::1]:11123", true, "::1", "11123"},
        {"[2001:db8::1]", true, "2001:db8::1", "123"},
        {"::1", true, "::1", "123"},
        {"fe80::1%eth0", true, "fe80::1%eth0", "123"},
        {"[fe80::1%eth0]:1", true, "fe80::1%eth0", "1"},
        {"", false, "", ""},
        {"[]:123", false, "", ""},
        {"host:", false, "", ""},
        {"host:0", false, "", ""},
        {"host:123456", false, "", ""},
        {"host:-1", false, "", ""},
        {"[::1]:", false, "", ""},
        {"[::1]x", false, "", ""},
        {"::1]", false, "", ""},
        {"a[b]:1", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto s = parse_server(c.text);
        ASSERT_EQ(s.has_value(), c.valid) << c.text;
        if (!s)
            continue;
        EXPECT_EQ(s->host, c.host) << c.text;
        EXPECT_EQ(s->port, c.port) << c.text;
    }
}

}  // namespace
}  // namespace kronlog
