// Measurements against a responder on the loopback: which replies are kept, which refused and
// why, and when an address is given up. The clock is the fake one, running on by 1 ms at every
// reading, so that each query's T1 and T4 lie exactly 1 ms apart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "fake_clock.hpp"
#include "net_faults.hpp"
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
    // Where the measurement ends on a reply before the next query is due, a long interval, so
    // that however late that reply comes on a loaded machine no second query goes out.
    bool unhurried = false;
};

// The queries of an unhurried case half a minute apart: the case ends long before.
constexpr ntp_plan unhurried_plan{.samples = 4, .interval_ns = 30'000'000'000LL,
                                  .give_up_ns = 30'000'000'000LL};

void PrintTo(const answers_case& c, std::ostream* os) { *os << c.what; }

class PlatformNtpClientAnswers : public PlatformNtpClient,
                                 public ::testing::WithParamInterface<answers_case> {};

TEST_P(PlatformNtpClientAnswers, GiveTheSampleOrTheReason) {
    const answers_case& c = GetParam();
    responder_options o = options(c.answers);
    o.kiss_code = c.kiss_code;
    o.edit = c.edit;
    const ntp_responder server(o);
    ASSERT_TRUE(server.ok());
    const ntp_measurement m = measure_ntp(server.server(), c.unhurried ? unhurried_plan : quick);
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
     1, nullptr, true},
    {"DENY at once", {ntp_answer::kiss}, "DENY", ntp_status::kiss_deny, "kiss-o'-death DENY", 0,
     1, nullptr, true},
    {"another code", {ntp_answer::kiss}, "STEP", ntp_status::kiss_other, "kiss-o'-death STEP",
     0, 1, nullptr, true},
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
    // A host that sends each request back as it came: a client's packet, answering no query.
    {"the request reflected", {ntp_answer::good}, "RATE", ntp_status::not_server,
     "reply fails the checks: not a server's reply", 0, 4,
     [](ntp_header& h) {
         h.mode = ntp_mode_client;
         h.origin = 0;
     }},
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

// A port nobody listens on: the host's word comes back at once, and the address is given up,
// whether its word comes during the wait for a reply or at the next query's send.
TEST_F(PlatformNtpClient, AClosedPortIsUnreachable) {
    const std::string closed = test::closed_udp_server();
    ASSERT_FALSE(closed.empty());

    for (const int samples : {4, 1}) {
        SCOPED_TRACE(samples);
        ntp_plan plan = quick;
        plan.samples = samples;
        const ntp_measurement m = measure_ntp(closed, plan);
        EXPECT_EQ(m.outcome.status, ntp_status::unreachable) << ntp_reason(m.outcome);
        EXPECT_EQ(m.outcome.error, ECONNREFUSED);
    }
}

// T1 and T4 are the kernel's stamps where it gives them, and otherwise its clock right before
// the send and as the wait for the reply ends: a missing stamp is never taken for an instant.
// The stamps are taken here as they are, the responder's clock is the kernel's 2.5 s ahead,
// and the crafted arrival stamps lie a second after the read, so that T4 shows whether they
// were used.
struct stamps_case {
    const char* what;
    bool no_departure_stamps;
    test::arrival_stamp arrival;
    double delay;  // the best reply's, to within a quarter of a second
};

void PrintTo(const stamps_case& c, std::ostream* os) { *os << c.what; }

class PlatformNtpClientStamps : public PlatformNtpClient,
                                public ::testing::WithParamInterface<stamps_case> {};

TEST_P(PlatformNtpClientStamps, TOneAndTFourAreTheKernelsStampsOrItsClockAtTheSendAndTheRead) {
    const stamps_case& c = GetParam();
    fake_clock::stamps_read_as_they_are = true;
    responder_options o = options();
    o.real_clock = true;
    const ntp_responder server(o);
    ASSERT_TRUE(server.ok());
    test::net_faults_scope faults;
    faults->no_departure_stamps = c.no_departure_stamps;
    faults->arrival = c.arrival;
    faults->arrival_late_ns = 1'000'000'000;
    const ntp_measurement m = measure_ntp(server.server(), quick);
    ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
    EXPECT_NEAR(m.best.delay, c.delay, 0.25);
    // The server's clock is 2.5 s ahead; a late T4 takes half its lateness off the offset.
    EXPECT_NEAR(m.best.offset, 2.5 - c.delay / 2, 0.25);
}

const stamps_case stamps_cases[] = {
    {"the kernel's own stamps", false, test::arrival_stamp::kernel, 0},
    {"no departure stamp", true, test::arrival_stamp::kernel, 0},
    {"no stamp either way", true, test::arrival_stamp::none, 0},
    {"a software stamp of the arrival", false, test::arrival_stamp::timestamping, 1},
    {"an arrival stamp alone", true, test::arrival_stamp::timestampns, 1},
};

INSTANTIATE_TEST_SUITE_P(Kernel, PlatformNtpClientStamps, ::testing::ValuesIn(stamps_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// An address is left as soon as nothing more is to come: every query answered, or every query
// out and the interval after the last of them and of the valid replies gone by. The wait that
// each case must not take is long (half a minute) and the bound on the measurement a third of
// it, so that no machine's slowness comes near the bound and no such wait stays under it.
TEST_F(PlatformNtpClient, AnAddressIsLeftAsSoonAsNothingMoreIsToCome) {
    constexpr long long long_wait_ns = 30'000'000'000LL;
    const struct {
        const char* what;
        ntp_plan plan;
        std::vector<ntp_answer> answers;
        long long wait_ns;  // the server's, over each reply
        int replies;
    } cases[] = {
        {"one query, answered at once", {.samples = 1, .interval_ns = long_wait_ns,
         .give_up_ns = long_wait_ns}, {ntp_answer::good}, 0, 1},
        {"the last query's reply lost", {.samples = 3, .interval_ns = 50'000'000,
         .give_up_ns = long_wait_ns}, {ntp_answer::good, ntp_answer::good, ntp_answer::silent},
         0, 2},
        {"a slow reply once every query is out, the last reply lost",
         {.samples = 2, .interval_ns = 20'000'000, .give_up_ns = long_wait_ns},
         {ntp_answer::good, ntp_answer::silent}, 300'000'000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        responder_options o = options(c.answers);
        o.wait_ns = c.wait_ns;
        const ntp_responder server(o);
        ASSERT_TRUE(server.ok());
        const auto start = std::chrono::steady_clock::now();
        const ntp_measurement m = measure_ntp(server.server(), c.plan);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(m.outcome.status, ntp_status::ok) << ntp_reason(m.outcome);
        EXPECT_EQ(m.replies, c.replies);
        EXPECT_EQ(m.queries, c.plan.samples);
        EXPECT_EQ(server.requests(), c.plan.samples);
        EXPECT_LT(took.count(), 10.0) << "an address waited on for nothing";
    }
}

// Whether nothing has the UDP port on ::1, so that a query sent there is refused by the host.
bool free_on_ipv6_loopback(int port) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// Why there is no sample, where it lies in the lookup or in more than one address. The lookup
// is answered by the test (see net_faults.hpp), so that no name leaves the machine.
TEST_F(PlatformNtpClient, TheReasonWithoutASampleWeighsEveryAddress) {
    // Two responders on 127.0.0.1, one silent and one whose every reply is refused, and
    // nothing on ::1 at their ports.
    const ntp_responder silent(options({ntp_answer::silent}));
    ASSERT_TRUE(silent.ok());
    const ntp_responder refusing(options({ntp_answer::unsynchronised}));
    ASSERT_TRUE(refusing.ok());
    for (const int port : {silent.port(), refusing.port()})
        ASSERT_TRUE(free_on_ipv6_loopback(port)) << port;
    const struct {
        const char* what;
        std::vector<std::string> addresses;
        int error;
        const ntp_responder* server;
        ntp_status status;
        const char* reason;
    } cases[] = {
        {"a name the lookup does not know", {}, EAI_NONAME, &silent, ntp_status::unknown_host,
         "unknown host"},
        {"a name without an address", {}, EAI_NODATA, &silent, ntp_status::unknown_host,
         "unknown host"},
        {"a lookup that cannot be made now", {}, EAI_AGAIN, &silent, ntp_status::lookup_failed,
         "host lookup failed: Temporary failure in name resolution"},
        {"a silent address, then a closed one", {"127.0.0.1", "::1"}, 0, &silent,
         ntp_status::no_reply, "no reply in time"},
        {"a closed address, then a silent one", {"::1", "127.0.0.1"}, 0, &silent,
         ntp_status::no_reply, "no reply in time"},
        {"a closed address alone", {"::1"}, 0, &silent, ntp_status::unreachable,
         "unreachable: Connection refused"},
        {"a closed address, then one whose replies are refused", {"::1", "127.0.0.1"}, 0,
         &refusing, ntp_status::unsynchronised, "unsynchronised server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::net_faults_scope faults;
        faults->hosts = {{"ntp.test", c.addresses, c.error}};
        const ntp_measurement m =
            measure_ntp("ntp.test:" + std::to_string(c.server->port()), quick);
        EXPECT_EQ(m.outcome.status, c.status);
        EXPECT_EQ(ntp_reason(m.outcome), c.reason);
        EXPECT_EQ(m.address, "");
    }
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
