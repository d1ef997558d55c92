#include "core/ntp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kronlog {

namespace {

constexpr std::int64_t era_seconds = std::int64_t{1} << 32;
constexpr std::int64_t ns_per_s = 1'000'000'000;

std::int64_t ns_of(const timespec& t) { return t.tv_sec * ns_per_s + t.tv_nsec; }

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

ntp_time get64(std::span<const std::uint8_t> b, std::size_t at) {
    return ntp_time{get32(b, at)} << 32 | get32(b, at + 4);
}

void put32(ntp_packet& p, std::size_t at, std::uint32_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 24);
    p[at + 1] = static_cast<std::uint8_t>(v >> 16);
    p[at + 2] = static_cast<std::uint8_t>(v >> 8);
    p[at + 3] = static_cast<std::uint8_t>(v);
}

void put64(ntp_packet& p, std::size_t at, ntp_time v) {
    put32(p, at, static_cast<std::uint32_t>(v >> 32));
    put32(p, at + 4, static_cast<std::uint32_t>(v));
}

// The steps of the check. Each returns ok or the one kind of bad reply it looks for.

// RFC 5905 and 4330 servers answer with the client's version or their own, 1 to 4; 0 is
// reserved and 5 to 7 unassigned.
ntp_status check_version(const ntp_header& h) {
    return h.version >= 1 && h.version <= 4 ? ntp_status::ok : ntp_status::bad_version;
}

ntp_status check_mode(const ntp_header& h) {
    return h.mode == ntp_mode_server ? ntp_status::ok : ntp_status::not_server;
}

ntp_status check_origin(const ntp_header& h, ntp_time transmit) {
    return h.origin == transmit ? ntp_status::ok : ntp_status::origin_mismatch;
}

// A kiss code is one to four printable ASCII characters, left-aligned and padded with NULs.
// chrony's unsynchronised server answers with stratum 0 too, but with a reference id of zero:
// that is no code, and the leap indicator tells what it is.
bool kiss_code(std::uint32_t id, std::array<char, 5>& code) {
    code = {};
    bool padding = false;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(id >> (24 - 8 * i));
        if (c == 0) {
            padding = true;
            continue;
        }
        if (padding || c < 0x21 || c > 0x7e)
            return false;
        code[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return code[0] != 0;
}

ntp_status check_kiss(const ntp_header& h, std::array<char, 5>& code) {
    if (h.stratum != 0 || !kiss_code(h.reference_id, code))
        return ntp_status::ok;
    const std::string_view c(code.data());
    if (c == "RATE")
        return ntp_status::kiss_rate;
    if (c == "DENY")
        return ntp_status::kiss_deny;
    if (c == "RSTR")
        return ntp_status::kiss_rstr;
    return ntp_status::kiss_other;
}

// A server that never set its clock has no reference time, and one that sends no transmit time
// has no time to give.
ntp_status check_synchronised(const ntp_header& h) {
    return h.leap == ntp_leap_unsynchronised || h.stratum == 16 || h.reference == 0 ||
                   h.transmit == 0
               ? ntp_status::unsynchronised
               : ntp_status::ok;
}

ntp_status check_stratum(const ntp_header& h) {
    return h.stratum >= 1 && h.stratum <= 15 ? ntp_status::ok : ntp_status::bad_stratum;
}

ntp_status check_times(const ntp_header& h) {
    return h.receive != 0 ? ntp_status::ok : ntp_status::zero_time;
}

double root_distance(const ntp_header& h) {
    return h.root_delay / 65536.0 / 2 + h.root_dispersion / 65536.0;
}

ntp_status check_distance(const ntp_header& h) {
    return root_distance(h) <= ntp_most_distance ? ntp_status::ok : ntp_status::too_distant;
}

ntp_status check_precision(const ntp_header& h) {
    return std::ldexp(1.0, h.precision) <= ntp_most_distance ? ntp_status::ok
                                                             : ntp_status::coarse_precision;
}

// The checks of the header, in their order, up to the first that fails.
ntp_status check_header(const ntp_header& h, ntp_time transmit, std::array<char, 5>& kiss) {
    if (const ntp_status s = check_version(h); s != ntp_status::ok)
        return s;
    if (const ntp_status s = check_mode(h); s != ntp_status::ok)
        return s;
    // The origin comes before anything the reply says of the server: a kiss-o'-death that does
    // not answer this request may be forged, and must not stop the measurement.
    if (const ntp_status s = check_origin(h, transmit); s != ntp_status::ok)
        return s;
    // A kiss-o'-death comes with leap indicator 3 as a rule: its code is what it means.
    if (const ntp_status s = check_kiss(h, kiss); s != ntp_status::ok)
        return s;
    if (const ntp_status s = check_synchronised(h); s != ntp_status::ok)
        return s;
    if (const ntp_status s = check_stratum(h); s != ntp_status::ok)
        return s;
    if (const ntp_status s = check_times(h); s != ntp_status::ok)
        return s;
    if (const ntp_status s = check_distance(h); s != ntp_status::ok)
        return s;
    return check_precision(h);
}

}  // namespace

bool is_kiss(ntp_status s) {
    return s == ntp_status::kiss_rate || s == ntp_status::kiss_deny ||
           s == ntp_status::kiss_rstr || s == ntp_status::kiss_other || s == ntp_status::nts_nak;
}

bool is_key_exchange_failure(ntp_status s) {
    return s >= ntp_status::nts_ca_unreadable && s <= ntp_status::nts_no_cookies;
}

ntp_time to_ntp(const timespec& t) {
    const auto seconds = static_cast<std::uint64_t>(t.tv_sec + ntp_unix_offset);
    const auto fraction =
        ((static_cast<std::uint64_t>(t.tv_nsec) << 32) + ns_per_s / 2) / ns_per_s;
    return (seconds << 32) + fraction;
}

timespec from_ntp(ntp_time t, const timespec& near) {
    // The candidate in near's era, then the era before or after where that is nearer: a
    // difference of more than half an era means the timestamp has rolled over.
    const std::int64_t near_seconds = near.tv_sec + ntp_unix_offset;
    const std::int64_t era = near_seconds >= 0 ? near_seconds / era_seconds
                                               : -((-near_seconds + era_seconds - 1) / era_seconds);
    std::int64_t seconds = era * era_seconds + static_cast<std::int64_t>(t >> 32);
    const std::int64_t apart = seconds - near_seconds;
    if (apart > era_seconds / 2)
        seconds -= era_seconds;
    else if (apart < -era_seconds / 2)
        seconds += era_seconds;
    auto ns = static_cast<std::int64_t>(((t & 0xffff'ffffu) * ns_per_s + (1u << 31)) >> 32);
    if (ns == ns_per_s) {
        ns = 0;
        ++seconds;
    }
    return {static_cast<std::time_t>(seconds - ntp_unix_offset), static_cast<long>(ns)};
}

std::optional<ntp_header> parse_ntp(std::span<const std::uint8_t> d) {
    if (d.size() < ntp_packet_size)
        return std::nullopt;
    ntp_header h;
    h.leap = d[0] >> 6;
    h.version = (d[0] >> 3) & 7;
    h.mode = d[0] & 7;
    h.stratum = d[1];
    h.poll = static_cast<std::int8_t>(d[2]);
    h.precision = static_cast<std::int8_t>(d[3]);
    h.root_delay = get32(d, 4);
    h.root_dispersion = get32(d, 8);
    h.reference_id = get32(d, 12);
    h.reference = get64(d, 16);
    h.origin = get64(d, 24);
    h.receive = get64(d, 32);
    h.transmit = get64(d, 40);
    return h;
}

ntp_packet format_ntp(const ntp_header& h) {
    ntp_packet p{};
    p[0] = static_cast<std::uint8_t>((h.leap & 3) << 6 | (h.version & 7) << 3 | (h.mode & 7));
    p[1] = static_cast<std::uint8_t>(h.stratum);
    p[2] = static_cast<std::uint8_t>(h.poll);
    p[3] = static_cast<std::uint8_t>(h.precision);
    put32(p, 4, h.root_delay);
    put32(p, 8, h.root_dispersion);
    put32(p, 12, h.reference_id);
    put64(p, 16, h.reference);
    put64(p, 24, h.origin);
    put64(p, 32, h.receive);
    put64(p, 40, h.transmit);
    return p;
}

ntp_packet ntp_request(ntp_time transmit) {
    ntp_header h;
    h.version = 4;
    h.mode = ntp_mode_client;
    h.transmit = transmit;
    return format_ntp(h);
}

ntp_checked check_ntp_reply(std::span<const std::uint8_t> datagram, ntp_time transmit,
                            const timespec& t1, const timespec& t4) {
    ntp_checked r;
    ntp_status& s = r.outcome.status;
    const std::optional<ntp_header> h = parse_ntp(datagram);
    if (!h) {
        s = ntp_status::too_short;
        return r;
    }
    s = check_header(*h, transmit, r.outcome.kiss);
    if (s != ntp_status::ok)
        return r;

    // Both server times are taken in the era nearest T1: the server and the clock are within
    // 68 years of each other, and the arithmetic then holds across a rollover.
    const std::int64_t n1 = ns_of(t1);
    const std::int64_t n2 = ns_of(from_ntp(h->receive, t1));
    const std::int64_t n3 = ns_of(from_ntp(h->transmit, t1));
    const std::int64_t n4 = ns_of(t4);
    if (n3 < n2) {
        s = ntp_status::out_of_order;
        return r;
    }
    const std::int64_t delay = (n4 - n1) - (n3 - n2);
    if (delay < 0) {
        s = ntp_status::negative_delay;
        return r;
    }
    ntp_sample& out = r.sample;
    out.offset = static_cast<double>((n2 - n1) + (n3 - n4)) / 2 / ns_per_s;
    out.delay = static_cast<double>(delay) / ns_per_s;
    out.bound = out.delay / 2 + root_distance(*h) + std::ldexp(1.0, h->precision);
    out.t1 = t1;
    out.t4 = t4;
    out.stratum = h->stratum;
    return r;
}


}  // namespace kronlog
