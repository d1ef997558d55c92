// The reply parser and checks on any bytes. The input is the request's transmit time (8 bytes),
// T1 as a timestamp (8 bytes, taken in the era nearest 2026), the round trip to T4 in
// microseconds (4 bytes), then the datagram. Whatever the checks accept is a reply they name a
// sample of: an answer to this request from a synchronised server, whose figures are finite, a
// delay not below zero and a bound no smaller than the parts it is made of; every outcome has
// a reason to give; a header reads back as it was written.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/ntp.hpp"
#include "core/words.hpp"
#include "fuzz_check.hpp"

namespace {

std::uint64_t take(const std::uint8_t*& data, std::size_t& size, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && size > 0; ++i, ++data, --size)
        v = v << 8 | *data;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kronlog;
    const ntp_time transmit = take(data, size, 8);
    const timespec t1 = from_ntp(take(data, size, 8), {1'798'000'000, 0});
    const auto trip_us = static_cast<long long>(take(data, size, 4));
    const long long t4_ns = t1.tv_nsec + trip_us * 1000;
    const timespec t4{t1.tv_sec + static_cast<std::time_t>(t4_ns / 1'000'000'000),
                      static_cast<long>(t4_ns % 1'000'000'000)};
    const std::span<const std::uint8_t> datagram(data, size);

    const auto header = parse_ntp(datagram);
    require(header.has_value() == (size >= ntp_packet_size), "a header was read from the wrong length");
    if (header) {
        const ntp_packet again = format_ntp(*header);
        require(std::memcmp(again.data(), data, ntp_packet_size) == 0,
                "a header does not write back as it was read");
    }

    const ntp_checked r = check_ntp_reply(datagram, transmit, t1, t4);
    require(!ntp_reason(r.outcome).empty(), "an outcome without a reason");
    if (r.outcome.status != ntp_status::ok)
        return 0;
    require(header && header->mode == ntp_mode_server && header->origin == transmit,
            "a reply to another request was taken");
    require(header->leap != ntp_leap_unsynchronised && header->stratum >= 1 &&
                header->stratum <= 15,
            "a reply of an unsynchronised server was taken");
    require(header->receive != 0 && header->transmit != 0, "a reply without its times was taken");
    const ntp_sample& s = r.sample;
    require(std::isfinite(s.offset) && std::isfinite(s.delay) && std::isfinite(s.bound),
            "a figure is not finite");
    require(s.delay >= 0, "a negative delay was taken");
    require(s.bound >= s.delay / 2 + std::ldexp(1.0, header->precision),
            "the bound is smaller than its parts");
    require(s.t4.tv_sec == t4.tv_sec && s.t4.tv_nsec == t4.tv_nsec, "the sample holds another T4");
    return 0;
}
