// A measurement of the clock against an NTP server: a few queries over UDP, the best reply kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ntp.hpp"
#include "platform/nts.hpp"

namespace kronlog {

inline constexpr const char* ntp_default_port = "123";

struct ntp_server {
    std::string host;  // a name or a numeric address, an IPv6 one without its brackets
    std::string port;  // decimal, 1 to 65535
};

// HOST, HOST:PORT or [ADDR]:PORT, or [ADDR] alone; an IPv6 address with no port may stand
// without brackets (::1, fe80::1%eth0), as it has more than one colon. Nothing for an empty
// host, a port that is not a number from 1 to 65535, or stray brackets.
std::optional<ntp_server> parse_server(std::string_view text);

struct ntp_plan {
    int samples = 8;                          // queries sent to an address
    long long interval_ns = 250'000'000;      // between two of them
    long long give_up_ns = 3'000'000'000LL;   // an address with no valid reply this long, after
                                              // its first query or its last valid reply, is
                                              // given up
    // With a session, every query is authenticated by NTS: it spends one of the session's
    // cookies, a reply counts only if its authenticator verifies and it names the query, and the
    // cookies it brings are added to the session. An address is given fewer queries when the
    // cookies run out.
    nts_session* nts = nullptr;
};

struct ntp_measurement {
    ntp_outcome outcome;   // ok, or why there is no sample
    ntp_sample best;       // when ok: the valid reply with the smallest delay
    std::string address;   // the numeric address that gave it, without brackets
    int replies = 0;       // the valid replies that address gave
    int queries = 0;       // the queries sent to it
};

// Looks the server up (IPv4 and IPv6) and measures against each of its addresses in turn until
// one gives a valid reply. An address gets plan.samples queries plan.interval_ns apart, each
// with a random transmit time; its replies are read as they come. T4 is the kernel's stamp of
// the reply's arrival where the socket gives it (else the kernel's clock as the wait ends), and
// T1 the middle of the kernel's clock right before the send and its stamp of the request's
// departure (the clock alone without a stamp), both carried onto the program's clock
// (clock_at). It is left at a kiss-o'-death, at an error of its socket (nothing listens
// on the port, no route), once every query is answered, plan.interval_ns after the last query
// or valid reply once every query is out and any reply was valid, and otherwise
// plan.give_up_ns after its first query or its last valid reply. The waits run on the kernel's
// monotonic clock, whatever the program's clock says.
//
// A kiss-o'-death at any query ends the measurement without a sample, its code the outcome.
// Without a sample the outcome is otherwise the last refusal of a reply by the checks, else no
// reply, else the last socket error.
ntp_measurement measure_ntp(std::string_view server, const ntp_plan& plan = {});

}  // namespace kronlog
