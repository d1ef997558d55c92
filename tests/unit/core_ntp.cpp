// NTP without the network: timestamps in and out of their era, the request's bytes, and crafted
// replies through the checks and the arithmetic.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ntp.hpp"
#include "core/words.hpp"
#include "ns_time.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using test::utc;

// The first instant of NTP's second era: its seconds count from 0 again.
const std::time_t rollover = utc(2036, 2, 7, 6, 28, 16);

// Works on a whole count of nanoseconds, so ns may be negative or longer than a second and no
// carry between the two fields is needed here.
timespec after(const timespec& t, long long ns) { return of_ns(ns_of(t) + ns); }

TEST(CoreNtp, TimestampsCountFrom1900InUnitsOfTwoToTheMinus32) {
    // 0x83aa7e80 is 2208988800, the seconds from 1900 to 1970. They fill the upper 32 bits and the
    // fraction fills the lower 32, so half a second is 0x80000000.
    EXPECT_EQ(to_ntp({0, 0}), 0x83aa7e80'00000000u);
    EXPECT_EQ(to_ntp({0, 500'000'000}), 0x83aa7e80'80000000u);
    EXPECT_EQ(to_ntp({0, 250'000'000}), 0x83aa7e80'40000000u);
    // Rounded to the nearest unit: 1 ns is 4.29 of them.
    EXPECT_EQ(to_ntp({0, 1}), 0x83aa7e80'00000004u);
    // One nanosecond short of a second is 4.29 units short of 2^32, which rounds to 4 short: the
    // fraction stays below a full second and nothing carries.
    EXPECT_EQ(to_ntp({rollover - 1, 999'999'999}), 0xffffffff'fffffffcu);
    // The seconds are kept modulo 2^32, so the rollover itself becomes 0, the same value that
    // check_ntp_reply takes for a missing time.
    EXPECT_EQ(to_ntp({rollover, 0}), 0u);
    EXPECT_EQ(to_ntp({rollover + 1, 0}), 0x00000001'00000000u);
}

// The upper 32 bits do not say which era they count in, so from_ntp needs a near instant less than
// half an era, about 68 years, from the true one. Zero seconds beside 1970 shows the choice: 1900
// is 2208988800 s away and 2036 is 2085978496 s away, so 2036 wins.
TEST(CoreNtp, ATimestampNamesTheInstantOfTheEraNearestTheGivenOne) {
    const struct {
        const char* what;
        ntp_time t;
        timespec near;
        timespec want;
    } cases[] = {
        {"the Unix epoch", 0x83aa7e80'00000000u, {0, 0}, {0, 0}},
        {"2026 beside 2026", to_ntp({utc(2026, 12, 22, 10, 0, 0), 5}),
         {utc(2026, 12, 22, 9, 0, 0), 0}, {utc(2026, 12, 22, 10, 0, 0), 5}},
        {"zero seconds at the rollover", 0, {rollover, 0}, {rollover, 0}},
        // 1900 is further from 1970 than 2036 is.
        {"zero seconds beside 1970", 0, {0, 0}, {rollover, 0}},
        {"the last second of era 0 beside era 1", 0xffffffff'00000000u, {rollover + 10, 0},
         {rollover - 1, 0}},
        {"the first second of era 1 beside era 0", 0x00000001'80000000u, {rollover - 10, 0},
         {rollover + 1, 500'000'000}},
        {"2100 beside 2100", to_ntp({utc(2100, 3, 1, 0, 0, 0), 0}), {utc(2100, 1, 1, 0, 0, 0), 0},
         {utc(2100, 3, 1, 0, 0, 0), 0}},
        {"the largest fraction carries into the next second", 0x83aa7e80'ffffffffu, {0, 0},
         {1, 0}},
        {"the smallest fraction rounds to no nanosecond", 0x83aa7e80'00000001u, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // The fraction is rounded to the nearest nanosecond. The largest one rounds up to
        // 1000000000 ns, which must become a second more and 0 ns, since tv_nsec has to stay below
        // that.
        const timespec got = from_ntp(c.t, c.near);
        EXPECT_EQ(got.tv_sec, c.want.tv_sec) << c.what;
        EXPECT_EQ(got.tv_nsec, c.want.tv_nsec) << c.what;
    }
}

// A unit is about 0.23 ns, so rounding to the nearest one moves a time by at most 0.12 ns, and
// rounding back lands on the same nanosecond. Cutting instead of rounding could lose one.
TEST(CoreNtp, EveryNanosecondComesBackFromItsTimestamp) {
    for (const std::time_t sec : {std::time_t{0}, utc(2026, 12, 22, 10, 0, 0), rollover - 1,
                                  rollover, utc(2105, 6, 1, 0, 0, 0)})
        for (long ns = 0; ns < 1'000'000'000; ns += 999'983) {
            // The step of 999983 ns is not a round number, so the low digits differ from one pass
            // to the next. The near instant is the start of the same second, which leaves the era
            // in no doubt.
            const timespec back = from_ntp(to_ntp({sec, ns}), {sec, 0});
            ASSERT_EQ(back.tv_sec, sec) << ns;
            ASSERT_EQ(back.tv_nsec, ns) << sec;
        }
}

TEST(CoreNtp, TheRequestIsVersion4Mode3WithOnlyItsTransmitTime) {
    const ntp_packet p = ntp_request(0x0123456789abcdefu);
    std::vector<std::uint8_t> want(48, 0);
    want[0] = 0x23;  // leap 0, version 4, mode 3
    const std::uint8_t transmit[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // The transmit time is the last field, bytes 40 to 47, most significant byte first. Its eight
    // bytes all differ, so a swapped order would show.
    std::copy(std::begin(transmit), std::end(transmit), want.begin() + 40);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.end()), want);
}

TEST(CoreNtp, AHeaderReadsBackAsItWasWrittenAndWhatFollowsItIsPassedOver) {
    // The values sit where a conversion is likely to slip: poll and precision are negative and
    // must keep their sign, stratum is above 127 and must not gain one, and leap, version and mode
    // share the first byte, here 2, 3 and 4 packed as 0x9c.
    ntp_header h;
    h.leap = 2;
    h.version = 3;
    h.mode = 4;
    h.stratum = 200;
    h.poll = -6;
    h.precision = -128;
    h.root_delay = 0x80000001u;
    h.root_dispersion = 0x00010000u;
    h.reference_id = 0x52415445u;
    h.reference = 1;
    h.origin = 0xfedcba98'76543210u;
    h.receive = 3;
    h.transmit = 0xffffffff'ffffffffu;
    const ntp_packet p = format_ntp(h);
    std::vector<std::uint8_t> longer(p.begin(), p.end());
    // 20 bytes more than the header's 48.
    longer.resize(68, 0xee);  // an extension field
    for (const auto& bytes : {std::vector<std::uint8_t>(p.begin(), p.end()), longer}) {
        const auto back = parse_ntp(bytes);
        ASSERT_TRUE(back.has_value());
        // The headers are compared through their bytes, which covers every field at once. The
        // three checks below it catch a sign lost on the way in and put back on the way out.
        EXPECT_EQ(format_ntp(*back), p);
        EXPECT_EQ(back->precision, -128);
        EXPECT_EQ(back->poll, -6);
        EXPECT_EQ(back->stratum, 200);
    }
    // One byte short of a header gives no header at all, not a partly filled one.
    EXPECT_FALSE(parse_ntp(std::vector<std::uint8_t>(p.begin(), p.begin() + 47)).has_value());
}

// It is not the time t1: the reply's origin is compared with this value bit for bit, while the
// arithmetic takes t1 as a separate argument.
constexpr ntp_time request_transmit = 0x9e3779b9'7f4a7c15u;

// A good reply to a request sent at t1: the server 2 s ahead of the clock, 5 ms away each way,
// holding the request 1 ms; 31.25 ms of root delay, 15.625 ms of root dispersion, a precision of
// 2^-20 s.
ntp_header good_reply(const timespec& t1) {
    // With t1 as 0, the request arrives at 2.005 s and leaves at 2.006 s by the server, and the
    // reply is back at 0.011 s by the clock. The offset is ((2.005 - 0) + (2.006 - 0.011)) / 2 = 2
    // s and the delay 0.011 - 0.001 = 0.010 s.
    ntp_header h;
    h.version = 4;
    h.mode = ntp_mode_server;
    h.stratum = 2;
    h.precision = -20;
    // The root fields count in 1/65536 s, so 0x0800 is 2048/65536 = 0.03125 s.
    h.root_delay = 0x0800;
    h.root_dispersion = 0x0400;
    h.reference_id = 0xc0000201u;
    // It has to be nonzero, or the server counts as unsynchronised.
    h.reference = to_ntp(after(t1, 1'000'000'000));
    h.origin = request_transmit;
    h.receive = to_ntp(after(t1, 2'005'000'000));
    h.transmit = to_ntp(after(t1, 2'006'000'000));
    return h;
}

// 5 ms out, 1 ms held and 5 ms back.
constexpr long long good_round_trip_ns = 11'000'000;  // T4 - T1
// Half the delay, half the root delay, the whole root dispersion and the server's precision, in
// that order.
constexpr double good_bound = 0.005 + 0.015625 + 0.015625 + 1.0 / (1 << 20);

// change edits the header good_reply built, so a case names just what differs from a good reply.
// The last three fields are compared when status is ok and are ignored otherwise; their defaults
// are the figures of the unchanged reply.
struct reply_case {
    const char* what;
    void (*change)(ntp_header&);
    std::size_t length;  // of the datagram
    ntp_status status;
    const char* reason;
    double offset = 2.0;
    double delay = 0.010;
    double bound = good_bound;
};

// A case with several faults at once fixes the order of the checks, since the first one that fails
// names the outcome. The accepted cases beside the refused ones mark where each limit lies: a
// precision of 2 s passes and 4 s does not.
const reply_case reply_cases[] = {
    {"a good reply", [](ntp_header&) {}, 48, ntp_status::ok, "measured"},
    {"a good reply with an extension field", [](ntp_header&) {}, 72, ntp_status::ok, "measured"},
    {"a version 3 reply", [](ntp_header& h) { h.version = 3; }, 48, ntp_status::ok, "measured"},
    {"stratum 15", [](ntp_header& h) { h.stratum = 15; }, 48, ntp_status::ok, "measured"},
    {"a leap second announced", [](ntp_header& h) { h.leap = 1; }, 48, ntp_status::ok,
     "measured"},
    {"a precision of 1 s", [](ntp_header& h) { h.precision = 0; }, 48, ntp_status::ok, "measured",
     2.0, 0.010, good_bound - 1.0 / (1 << 20) + 1},
    {"no root delay or dispersion",
     [](ntp_header& h) {
         // Both root terms vanish, leaving half the delay and the precision as the bound.
         h.root_delay = 0;
         h.root_dispersion = 0;
     },
     48, ntp_status::ok, "measured", 2.0, 0.010, 0.005 + 1.0 / (1 << 20)},
    {"a server behind the clock",
     [](ntp_header& h) {
         // Both times move together by 5 s in the upper half, so the hold and the delay stay as
         // they were and the offset goes from 2 to -3 s.
         h.receive -= ntp_time{5} << 32;
         h.transmit -= ntp_time{5} << 32;
     },
     48, ntp_status::ok, "measured", -3.0},
    {"47 bytes", [](ntp_header&) {}, 47, ntp_status::too_short,
     "reply fails the checks: too short"},
    {"nothing at all", [](ntp_header&) {}, 0, ntp_status::too_short,
     "reply fails the checks: too short"},
    {"a client's request", [](ntp_header& h) { h.mode = ntp_mode_client; }, 48,
     ntp_status::not_server, "reply fails the checks: not a server's reply"},
    {"a broadcast", [](ntp_header& h) { h.mode = 5; }, 48, ntp_status::not_server,
     "reply fails the checks: not a server's reply"},
    {"another request's origin", [](ntp_header& h) { h.origin ^= 1; }, 48,
     ntp_status::origin_mismatch, "reply fails the checks: origin mismatch"},
    {"a kiss-o'-death of another request",
     [](ntp_header& h) {
         // The code is a valid RATE, yet the origin is checked first: a kiss counts only when it
         // answers this request.
         h.origin = 0;
         h.stratum = 0;
         h.reference_id = 0x52415445u;
     },
     48, ntp_status::origin_mismatch, "reply fails the checks: origin mismatch"},
    {"RATE",
     [](ntp_header& h) {
         // The kiss code is read before the leap indicator; the other way round this would be
         // reported as an unsynchronised server.
         h.leap = 3;
         h.stratum = 0;
         h.reference_id = 0x52415445u;
     },
     48, ntp_status::kiss_rate, "kiss-o'-death RATE"},
    {"DENY",
     [](ntp_header& h) {
         // Leap stays at its default here: stratum 0 and a readable code are enough for a kiss.
         h.stratum = 0;
         h.reference_id = 0x44454e59u;
     },
     48, ntp_status::kiss_deny, "kiss-o'-death DENY"},
    {"RSTR",
     [](ntp_header& h) {
         h.leap = 3;
         h.stratum = 0;
         h.reference_id = 0x52535452u;
     },
     48, ntp_status::kiss_rstr, "kiss-o'-death RSTR"},
    {"another code",
     [](ntp_header& h) {
         h.stratum = 0;
         h.reference_id = 0x494e4954u;
     },
     48, ntp_status::kiss_other, "kiss-o'-death INIT"},
    {"a short code",
     [](ntp_header& h) {
         // The zero bytes at the end are padding and are left out of the reason.
         h.stratum = 0;
         h.reference_id = 0x58590000u;
     },
     48, ntp_status::kiss_other, "kiss-o'-death XY"},
    {"leap indicator 3", [](ntp_header& h) { h.leap = 3; }, 48, ntp_status::unsynchronised,
     "unsynchronised server"},
    // As chrony answers before it has a reference.
    {"leap 3 and stratum 0 without a code",
     [](ntp_header& h) {
         // Leap 3 is looked at before the range of the stratum, or this would come out as
         // bad_stratum.
         h.leap = 3;
         h.stratum = 0;
         h.reference_id = 0;
     },
     48, ntp_status::unsynchronised, "unsynchronised server"},
    {"stratum 16", [](ntp_header& h) { h.stratum = 16; }, 48, ntp_status::unsynchronised,
     "unsynchronised server"},
    {"stratum 0 without a code",
     [](ntp_header& h) {
         // The bytes 7f 00 00 01 are not printable text, so there is no code to report, and with
         // no leap warning the stratum itself is what fails.
         h.stratum = 0;
         h.reference_id = 0x7f000001u;
     },
     48, ntp_status::bad_stratum, "reply fails the checks: stratum out of range"},
    {"a code with a gap",
     [](ntp_header& h) {
         // Zero bytes may pad the end of a code but not stand between its letters.
         h.stratum = 0;
         h.reference_id = 0x52004154u;
     },
     48, ntp_status::bad_stratum, "reply fails the checks: stratum out of range"},
    {"stratum 17", [](ntp_header& h) { h.stratum = 17; }, 48, ntp_status::bad_stratum,
     "reply fails the checks: stratum out of range"},
    {"no receive time", [](ntp_header& h) { h.receive = 0; }, 48, ntp_status::zero_time,
     "reply fails the checks: no receive time"},
    // A server that never set its clock, or sends no time, has none to give.
    {"no transmit time", [](ntp_header& h) { h.transmit = 0; }, 48, ntp_status::unsynchronised,
     "unsynchronised server"},
    {"no reference time", [](ntp_header& h) { h.reference = 0; }, 48,
     ntp_status::unsynchronised, "unsynchronised server"},
    // A stratum-1 server names its reference clock in ASCII: that is no kiss code.
    {"stratum 1 with refid GPS",
     [](ntp_header& h) {
         h.stratum = 1;
         h.reference_id = 0x47505300u;
     },
     48, ntp_status::ok, "measured"},
    {"stratum 1 with refid DENY",
     [](ntp_header& h) {
         // The same reference_id that means a kiss at stratum 0.
         h.stratum = 1;
         h.reference_id = 0x44454e59u;
     },
     48, ntp_status::ok, "measured"},
    {"version 1", [](ntp_header& h) { h.version = 1; }, 48, ntp_status::ok, "measured"},
    {"version 0", [](ntp_header& h) { h.version = 0; }, 48, ntp_status::bad_version,
     "reply fails the checks: not NTP version 1 to 4"},
    {"version 5", [](ntp_header& h) { h.version = 5; }, 48, ntp_status::bad_version,
     "reply fails the checks: not NTP version 1 to 4"},
    {"version 7", [](ntp_header& h) { h.version = 7; }, 48, ntp_status::bad_version,
     "reply fails the checks: not NTP version 1 to 4"},
    // The version is checked before anything the reply says: a kiss of version 0 is no kiss.
    {"a kiss of version 0",
     [](ntp_header& h) {
         h.version = 0;
         h.stratum = 0;
         h.reference_id = 0x44454e59u;
     },
     48, ntp_status::bad_version, "reply fails the checks: not NTP version 1 to 4"},
    {"a root distance of 3 s from the dispersion",
     [](ntp_header& h) {
         // 0x00030000 / 65536 is exactly 3 s, and the limit itself still passes.
         h.root_delay = 0;
         h.root_dispersion = 0x0003'0000;
     },
     48, ntp_status::ok, "measured", 2.0, 0.010, 0.005 + 3 + 1.0 / (1 << 20)},
    {"a root distance of 3 s from the delay",
     [](ntp_header& h) {
         // The delay counts by half: 6 s of it makes the same 3 s.
         h.root_delay = 0x0006'0000;
         h.root_dispersion = 0;
     },
     48, ntp_status::ok, "measured", 2.0, 0.010, 0.005 + 3 + 1.0 / (1 << 20)},
    {"a root dispersion just over 3 s",
     [](ntp_header& h) {
         h.root_delay = 0;
         // One unit, 1/65536 s, over the limit.
         h.root_dispersion = 0x0003'0001;
     },
     48, ntp_status::too_distant, "reply fails the checks: root distance over 3 s"},
    {"a root delay and dispersion over 3 s together",
     [](ntp_header& h) {
         // Half of 4 s plus just over 1 s: neither part exceeds the limit alone, so the sum must
         // be what is tested.
         h.root_delay = 0x0004'0000;
         h.root_dispersion = 0x0001'0001;
     },
     48, ntp_status::too_distant, "reply fails the checks: root distance over 3 s"},
    {"the largest root delay and dispersion",
     [](ntp_header& h) {
         // About 32768 + 65536 = 98304 s together, a sum that no longer fits in 32 bits of 1/65536
         // s.
         h.root_delay = 0xffff'ffffu;
         h.root_dispersion = 0xffff'ffffu;
     },
     48, ntp_status::too_distant, "reply fails the checks: root distance over 3 s"},
    {"a precision of 2 s", [](ntp_header& h) { h.precision = 1; }, 48, ntp_status::ok,
     "measured", 2.0, 0.010, good_bound - 1.0 / (1 << 20) + 2},
    {"a precision of 4 s", [](ntp_header& h) { h.precision = 2; }, 48,
     ntp_status::coarse_precision, "reply fails the checks: clock resolution over 3 s"},
    {"a precision of 2^127 s", [](ntp_header& h) { h.precision = 127; }, 48,
     ntp_status::coarse_precision, "reply fails the checks: clock resolution over 3 s"},
    {"the finest precision", [](ntp_header& h) { h.precision = -128; }, 48, ntp_status::ok,
     "measured", 2.0, 0.010, good_bound - 1.0 / (1 << 20)},
    {"sent before it was received", [](ntp_header& h) { h.transmit = h.receive - 1000; }, 48,
     ntp_status::out_of_order, "reply fails the checks: sent before received"},
    {"held longer than the round trip",
     [](ntp_header& h) { h.transmit = h.receive + (ntp_time{1} << 30); }, 48,
     ntp_status::negative_delay, "reply fails the checks: negative delay"},
};

class CoreNtpReply : public ::testing::TestWithParam<reply_case> {};

TEST_P(CoreNtpReply, IsCheckedAndWorkedOut) {
    const reply_case& c = GetParam();
    const timespec t1{utc(2026, 12, 22, 10, 0, 0), 123'456'789};
    const timespec t4 = after(t1, good_round_trip_ns);
    ntp_header h = good_reply(t1);
    // The change comes before the header is turned into bytes, so each case goes through the
    // parser as a datagram would.
    c.change(h);
    const ntp_packet p = format_ntp(h);
    std::vector<std::uint8_t> datagram(p.begin(), p.end());
    // 47 cuts the last byte of the transmit time, 0 leaves an empty datagram and 72 adds 24 zero
    // bytes after the header.
    datagram.resize(c.length, 0);

    const ntp_checked r = check_ntp_reply(datagram, request_transmit, t1, t4);
    EXPECT_EQ(r.outcome.status, c.status);
    EXPECT_EQ(ntp_reason(r.outcome), c.reason);
    // A refused reply has no figures to compare.
    if (c.status != ntp_status::ok)
        return;
    EXPECT_NEAR(r.sample.offset, c.offset, 1e-9);
    EXPECT_NEAR(r.sample.delay, c.delay, 1e-9);
    EXPECT_NEAR(r.sample.bound, c.bound, 1e-9);
    // t4 is handed through unchanged, not rebuilt from the timestamps, so it is compared exactly.
    EXPECT_EQ(r.sample.t4.tv_sec, t4.tv_sec);
    EXPECT_EQ(r.sample.t4.tv_nsec, t4.tv_nsec);
    EXPECT_EQ(r.sample.stratum, h.stratum);
}

INSTANTIATE_TEST_SUITE_P(Crafted, CoreNtpReply, ::testing::ValuesIn(reply_cases),
                         [](const auto& info) {
                             // GoogleTest wants parameter names that are unique and free of spaces
                             // and punctuation, so two cases must still differ once what is
                             // reduced to letters and digits.
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// The server's times fall in one era and the clock's in the other, either way round.
TEST(CoreNtp, TheArithmeticHoldsAcrossTheEraRollover) {
    // In the first case t1 is 1 ms before the rollover and the server receives at 2.003 s after
    // it, so its seconds read 2 where the clock's are near 2^32. Subtracting the raw values would
    // miss by a whole era of 136 years.
    const struct {
        const char* what;
        timespec t1;
        long long ahead_ns;  // how far the server is ahead of the clock
    } cases[] = {
        {"the clock just before the rollover, the server after", {rollover - 1, 999'000'000},
         2'000'000'000},
        {"the clock after the rollover, the server before", {rollover + 1, 0}, -3'250'000'000},
        {"both in the second era", {utc(2100, 1, 1, 0, 0, 0), 0}, 1'500'000},
        {"both in the first era", {utc(1990, 4, 10, 12, 0, 0), 0}, -5'500'000'000},
    };
    for (const auto& c : cases) {
        const long long one_way = 4'000'000;
        const long long hold = 500'000;
        ntp_header h = good_reply(c.t1);
        h.receive = to_ntp(after(c.t1, c.ahead_ns + one_way));
        h.transmit = to_ntp(after(c.t1, c.ahead_ns + one_way + hold));
        const ntp_packet p = format_ntp(h);
        // t4 is on the clock's own scale, so ahead_ns has no part in it; the way out, the hold and
        // the way back make 8.5 ms.
        const timespec t4 = after(c.t1, 2 * one_way + hold);
        const ntp_checked r = check_ntp_reply(p, request_transmit, c.t1, t4);
        ASSERT_EQ(r.outcome.status, ntp_status::ok) << c.what;
        EXPECT_NEAR(r.sample.offset, c.ahead_ns * 1e-9, 1e-9) << c.what;
        EXPECT_NEAR(r.sample.delay, 2 * one_way * 1e-9, 1e-9) << c.what;
    }
}

TEST(CoreNtp, EveryOutcomeHasAShortReason) {
    // One outcome is reused throughout, and what error means depends on the status: an errno value
    // for unreachable, a getaddrinfo code for lookup_failed.
    ntp_outcome o;
    o.status = ntp_status::no_reply;
    EXPECT_EQ(ntp_reason(o), "no reply in time");
    o.status = ntp_status::unknown_host;
    EXPECT_EQ(ntp_reason(o), "unknown host");
    o.status = ntp_status::bad_server;
    EXPECT_EQ(ntp_reason(o), "not a host, host:port or [address]:port");
    o.status = ntp_status::unreachable;
    o.error = ECONNREFUSED;
    EXPECT_EQ(ntp_reason(o), "unreachable: Connection refused");
    o.status = ntp_status::lookup_failed;
    o.error = EAI_AGAIN;
    // The text after the colon comes from the C library and may differ between systems, so just
    // the start is compared.
    EXPECT_EQ(ntp_reason(o).rfind("host lookup failed: ", 0), 0u) << ntp_reason(o);
}

}  // namespace
}  // namespace kronlog
