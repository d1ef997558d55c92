// NTP in client mode, without any I/O: the 64-bit timestamps, the request, and the checks and
// the arithmetic of a server's reply.
//
// The four instants of one exchange are T1, the client's clock as the request leaves; T2, the
// server's as it arrives; T3, the server's as the reply leaves; T4, the client's as the reply is
// known to be readable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace kronlog {

// A timestamp as NTP carries it: the seconds since 1 January 1900 00:00 UTC modulo 2^32 in the
// upper 32 bits, the fraction of the second in units of 2^-32 in the lower 32. The seconds roll
// over every 136 years (first on 7 February 2036), so a timestamp names an instant only beside
// another one known to lie within 68 years of it.
using ntp_time = std::uint64_t;

// Seconds from 1 January 1900 to the Unix epoch.
inline constexpr std::int64_t ntp_unix_offset = 2'208'988'800;

// The instant t as a timestamp, the fraction rounded to the nearest 2^-32 s.
ntp_time to_ntp(const timespec& t);

// The instant the timestamp names in the era that puts it nearest to near (within 68 years of
// it), the nanoseconds rounded. For a reply, near is T1.
timespec from_ntp(ntp_time t, const timespec& near);

inline constexpr std::size_t ntp_packet_size = 48;
using ntp_packet = std::array<std::uint8_t, ntp_packet_size>;

inline constexpr int ntp_mode_client = 3;
inline constexpr int ntp_mode_server = 4;
inline constexpr int ntp_leap_unsynchronised = 3;

// The header of an NTP datagram, field by field.
struct ntp_header {
    int leap = 0;       // leap indicator, 0-3; 3 is an unsynchronised clock
    int version = 0;    // 0-7
    int mode = 0;       // 0-7
    int stratum = 0;    // 0-255; 0 with a kiss code in reference_id is a kiss-o'-death
    int poll = 0;       // log2 seconds, signed
    int precision = 0;  // log2 seconds, signed: the server clock's resolution
    std::uint32_t root_delay = 0;       // seconds in units of 2^-16
    std::uint32_t root_dispersion = 0;  // likewise
    std::uint32_t reference_id = 0;     // as the four bytes read, the first one highest
    ntp_time reference = 0;
    ntp_time origin = 0;    // a reply's copy of the request's transmit time
    ntp_time receive = 0;   // T2
    ntp_time transmit = 0;  // T3, or a request's own
};

// The header of a datagram, or nothing if it is shorter than one. Whatever follows the header
// (extension fields, a key's digest) is passed over.
std::optional<ntp_header> parse_ntp(std::span<const std::uint8_t> datagram);

ntp_packet format_ntp(const ntp_header& h);

// A request: version 4, mode 3 (client), everything else zero but the transmit time. The caller
// picks transmit at random, so that only the server that received the request can answer it,
// and keeps it to check the reply's origin against.
ntp_packet ntp_request(ntp_time transmit);

// What a reply, or a whole measurement, came to.
enum class ntp_status {
    ok,
    // The measurement's own failures.
    bad_server,     // the server's text is not HOST, HOST:PORT or [ADDR]:PORT
    unknown_host,   // the name has no address
    lookup_failed,  // the name could not be looked up now; error holds the resolver's code
    unreachable,    // every address refused the socket, the send or the reply; error holds errno
    no_reply,       // no valid reply in time
    // The checks of a reply, in the order they are made.
    too_short,        // less than a header
    bad_version,      // a version other than 1 to 4
    not_server,       // not mode 4
    origin_mismatch,  // not an answer to this request (a stale, repeated or forged reply)
    kiss_rate,        // a kiss-o'-death: the client sends too often
    kiss_deny,        // access denied
    kiss_rstr,        // access restricted
    kiss_other,       // another kiss code
    unsynchronised,   // leap indicator 3, stratum 16, or no reference or transmit time: the
                      // server's clock is not set
    bad_stratum,      // stratum 0 without a kiss code, or above 16
    zero_time,        // no receive time
    too_distant,      // root delay / 2 + root dispersion over ntp_most_distance
    coarse_precision, // a clock resolution (2^precision) over ntp_most_distance
    out_of_order,     // the server sent the reply before it received the request
    negative_delay,   // the round trip was shorter than the server held the request
    // Network Time Security: the key exchange, then the checks of an authenticated reply.
    nts_ca_unreadable,   // the authority's file gives no certificate
    nts_ke_unreachable,  // no connection to the key exchange's port; error holds errno
    nts_ke_timeout,      // the key exchange did not finish in time
    nts_no_tls13,        // the server does not speak TLS 1.3
    nts_tls_failed,      // the TLS handshake failed otherwise; detail holds TLS's words
    nts_cert_expired,    // the server's certificate has expired or is not valid yet
    nts_cert_other_name, // the server's certificate is for another name
    nts_cert_unknown_ca, // the server's certificate is signed by no authority trusted
    nts_cert_invalid,    // the server's certificate is refused otherwise
    nts_not_ntske,       // the server did not agree to NTS key establishment (ALPN ntske/1)
    nts_ke_error,        // the server sent an Error record; error holds its code
    nts_ke_warning,      // the server sent a Warning record; error holds its code
    nts_ke_malformed,    // the server's records cannot be read
    nts_no_protocol,     // the server does not take NTPv4 under NTS
    nts_no_aead,         // no AEAD algorithm both sides take
    nts_no_cookies,      // the server gave no cookie
    nts_unauthenticated, // a reply without an authenticator: not from the server
    nts_bad_authenticator, // a reply whose authenticator does not verify: not from the server
    nts_foreign_uid,     // a reply to another request: not an answer to this one
    nts_nak,             // the kiss NTSN: the server no longer takes the cookies
};

// The furthest a server may be from its reference, root delay / 2 + root dispersion, in seconds,
// for its time to be taken; a server whose clock's resolution alone is coarser is refused too.
inline constexpr double ntp_most_distance = 3.0;

// Whether the outcome is a kiss-o'-death, a server's word to stop asking.
bool is_kiss(ntp_status s);

// Whether the outcome is a failure of the NTS key exchange, before any NTP query.
bool is_key_exchange_failure(ntp_status s);

// Why there is no sample, or ok.
struct ntp_outcome {
    ntp_status status = ntp_status::ok;
    std::array<char, 5> kiss{};  // the kiss code of a kiss-o'-death, NUL-terminated
    int error = 0;               // for lookup_failed, unreachable, nts_ke_unreachable, and
                                 // the code of nts_ke_error and nts_ke_warning
    std::string detail;          // for nts_tls_failed: what TLS says went wrong
};

// What one valid reply says of the clock.
struct ntp_sample {
    // The server's time minus the clock's, ((T2 - T1) + (T3 - T4)) / 2, in seconds: positive
    // when the clock is behind the server. The clock is ahead of it by -offset.
    double offset = 0;
    // The round trip less the time the server held the request, (T4 - T1) - (T3 - T2), seconds.
    double delay = 0;
    // How far the true offset can lie from offset, seconds: delay / 2 (the two ways need not
    // take as long as each other), the server's own distance from its reference (root delay /
    // 2 + root dispersion), and the resolution of its clock (2^precision). The checks keep the
    // last two within ntp_most_distance each.
    double bound = 0;
    timespec t1{};  // the request's sending, by the clock
    timespec t4{};  // the reply's arrival, by the clock: the instant the offset holds for
    int stratum = 0;
};

struct ntp_checked {
    ntp_outcome outcome;
    ntp_sample sample;  // when outcome.status is ok
};

// Checks the datagram as the reply to the request whose transmit time was transmit, sent at t1
// and read at t4, and works out its sample. Each check rejects one kind of bad reply, in the
// order of ntp_status.
ntp_checked check_ntp_reply(std::span<const std::uint8_t> datagram, ntp_time transmit,
                            const timespec& t1, const timespec& t4);

}  // namespace kronlog
