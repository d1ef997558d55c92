/*
 * Writes and reads two wire layouts in which every number is 16 bits, high byte first. Key
 * exchange records carry a length that counts the body alone, and no padding. NTP extension fields
 * carry a length that counts their own 4-byte header and zero padding to a multiple of 4. The key
 * exchange parser copies cookies and the server name into its answer, while the field and
 * authenticator parsers return spans into the caller's bytes, which must outlive them.
 */
#include "core/nts.hpp"

namespace kronlog {

namespace {

constexpr std::uint16_t critical_bit = 0x8000;

// Does no bounds check: the caller must know that at + 1 lies inside b.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void put16(nts_bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_record(nts_bytes& out, nts_record type, bool critical,
                std::span<const std::uint8_t> body) {
    put16(out, static_cast<std::uint16_t>(static_cast<std::uint16_t>(type) |
                                          (critical ? critical_bit : 0)));
    put16(out, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

nts_bytes nts_ke_request() {
    nts_bytes out;
    const std::uint8_t protocol[] = {nts_protocol_ntpv4 >> 8, nts_protocol_ntpv4 & 0xff};
    const std::uint8_t aead[] = {nts_aead_siv_cmac_256 >> 8, nts_aead_siv_cmac_256 & 0xff};
    put_record(out, nts_record::next_protocol, true, protocol);
    put_record(out, nts_record::aead, true, aead);
    put_record(out, nts_record::end, true, {});
    return out;
}

nts_ke_answer parse_nts_ke_answer(std::span<const std::uint8_t> bytes) {
    nts_ke_answer a;
    bool protocol = false;
    bool aead = false;
    std::size_t at = 0;
    for (;;) {
        // at never passes bytes.size(), so the subtraction cannot wrap. An early return leaves
        // status at its default, incomplete, and used at 0; parsing always restarts from the first
        // record.
        if (bytes.size() - at < 4)
            return a;  // incomplete
        const std::uint16_t head = get16(bytes, at);
        const std::size_t length = get16(bytes, at + 2);
        if (bytes.size() - at - 4 < length)
            return a;  // incomplete: the rest of the record is still to come
        const std::span<const std::uint8_t> body = bytes.subspan(at + 4, length);
        // Moved on before the record is judged, so that used counts a record that fails as well.
        at += 4 + length;
        const bool critical = (head & critical_bit) != 0;
        const auto type = static_cast<nts_record>(head & ~critical_bit);
        const auto fail = [&](nts_ke_status s, int code = 0) {
            a.status = s;
            a.code = code;
            a.used = at;
            return a;
        };
        switch (type) {
        case nts_record::end:
            a.used = at;
            // Records may come in any order, so what is missing can only be told here; the first
            // lack found is the one reported.
            if (!protocol)
                return fail(nts_ke_status::no_protocol);
            if (!aead)
                return fail(nts_ke_status::no_aead);
            if (a.cookies.empty())
                return fail(nts_ke_status::no_cookies);
            a.status = nts_ke_status::ok;
            return a;
        case nts_record::next_protocol:
            // The server names the one protocol it chose, or none.
            if (length % 2 != 0)
                return fail(nts_ke_status::malformed);
            // An empty list passes the even-length test and, with no NTPv4 seen earlier, ends as
            // no_protocol.
            for (std::size_t i = 0; i < length; i += 2)
                protocol = protocol || get16(body, i) == nts_protocol_ntpv4;
            if (!protocol)
                return fail(nts_ke_status::no_protocol);
            break;
        case nts_record::error:
            // -1 stands for a body too short to hold a code, as no 16-bit value can equal it.
            return fail(nts_ke_status::error_record, length >= 2 ? get16(body, 0) : -1);
        case nts_record::warning:
            return fail(nts_ke_status::warning_record, length >= 2 ? get16(body, 0) : -1);
        case nts_record::aead:
            if (length % 2 != 0)
                return fail(nts_ke_status::malformed);
            for (std::size_t i = 0; i < length; i += 2)
                aead = aead || get16(body, i) == nts_aead_siv_cmac_256;
            if (!aead)
                return fail(nts_ke_status::no_aead);
            break;
        case nts_record::new_cookie:
            // An empty cookie is dropped, so an answer with only such cookies ends as no_cookies.
            if (length > 0)
                a.cookies.emplace_back(body.begin(), body.end());
            break;
        case nts_record::server:
            // An IDN A-label or an address literal: printable ASCII without spaces.
            a.server.clear();
            for (const std::uint8_t c : body) {
                if (c <= 0x20 || c >= 0x7f)
                    return fail(nts_ke_status::malformed);
                a.server += static_cast<char>(c);
            }
            break;
        case nts_record::port:
            // Zero is refused because port 0 in the answer means that none was named.
            if (length != 2 || get16(body, 0) == 0)
                return fail(nts_ke_status::malformed);
            a.port = get16(body, 0);
            break;
        default:
            // The code comes without the critical bit: 0x8009 on the wire is reported as 9. A
            // record that is not critical is skipped.
            if (critical)
                return fail(nts_ke_status::unknown_critical, static_cast<int>(type));
            break;
        }
    }
}

std::optional<std::vector<nts_field>> parse_fields(std::span<const std::uint8_t> bytes,
                                                   std::size_t offset) {
    std::vector<nts_field> fields;
    std::size_t at = offset;
    // An offset at or past the end gives an empty list, not a failure.
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            return std::nullopt;
        const std::size_t length = get16(bytes, at + 2);
        // The minimum of 4 also makes each pass move forward, so the loop ends.
        if (length < 4 || length % 4 != 0 || length > bytes.size() - at)
            return std::nullopt;
        fields.push_back({get16(bytes, at), bytes.subspan(at + 4, length - 4), at});
        at += length;
    }
    return fields;
}

void append_field(nts_bytes& packet, std::uint16_t type, std::span<const std::uint8_t> body) {
    put16(packet, type);
    // A 5-byte body gives length 12: 4 of header, 5 of body, 3 zeros.
    put16(packet, static_cast<std::uint16_t>(4 + padded(body.size())));
    packet.insert(packet.end(), body.begin(), body.end());
    packet.resize(packet.size() + padded(body.size()) - body.size(), 0);
}

nts_bytes authenticator_body(std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> ciphertext) {
    nts_bytes out;
    // The sizes are written unpadded, so that the reader can tell data from padding.
    put16(out, static_cast<std::uint16_t>(nonce.size()));
    put16(out, static_cast<std::uint16_t>(ciphertext.size()));
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.resize(4 + padded(nonce.size()), 0);
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    out.resize(4 + padded(nonce.size()) + padded(ciphertext.size()), 0);
    return out;
}

std::optional<nts_sealed> parse_authenticator(std::span<const std::uint8_t> body) {
    if (body.size() < 4)
        return std::nullopt;
    const std::size_t nonce = get16(body, 0);
    const std::size_t ciphertext = get16(body, 2);
    // Padded sizes are compared, since the ciphertext starts after the nonce's padding; bytes
    // beyond both are allowed.
    if (nonce == 0 || ciphertext < nts_tag_size ||
        padded(nonce) + padded(ciphertext) > body.size() - 4)
        return std::nullopt;
    return nts_sealed{body.subspan(4, nonce), body.subspan(4 + padded(nonce), ciphertext)};
}

}  // namespace kronlog
