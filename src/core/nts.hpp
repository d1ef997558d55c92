// Network Time Security (RFC 8915) without any I/O or cryptography: the records of the key
// exchange that runs over TLS, and the extension fields that an authenticated NTP packet carries
// after its 48-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kronlog {

using nts_bytes = std::vector<std::uint8_t>;

// The key exchange's port, its TLS application protocol, and the label and the identifiers the
// keys are exported with.
inline constexpr const char* nts_ke_default_port = "4460";
inline constexpr const char* nts_alpn = "ntske/1";
inline constexpr const char* nts_exporter_label = "EXPORTER-network-time-security";
inline constexpr std::uint16_t nts_protocol_ntpv4 = 0;
// AEAD_AES_SIV_CMAC_256: AES-128 in SIV mode, keyed by 32 bytes, with a 16-byte tag.
inline constexpr std::uint16_t nts_aead_siv_cmac_256 = 15;
inline constexpr std::size_t nts_key_size = 32;
inline constexpr std::size_t nts_tag_size = 16;
inline constexpr std::size_t nts_nonce_size = 16;
inline constexpr std::size_t nts_uid_size = 32;

// The key exchange's record types; the top bit of the type on the wire marks a record critical.
enum class nts_record : std::uint16_t {
    end = 0,
    next_protocol = 1,
    error = 2,
    warning = 3,
    aead = 4,
    new_cookie = 5,
    server = 6,
    port = 7,
};

// What a client sends: NTPv4 as the next protocol, AES-SIV-CMAC-256 as the only algorithm, and
// the end of the message.
nts_bytes nts_ke_request();

// What the server's answer came to.
enum class nts_ke_status {
    ok,
    incomplete,        // the bytes end before the end-of-message record
    malformed,         // a record runs past the bytes, or one the client needs is misformed
    error_record,      // the server sent an Error record; code holds it
    warning_record,    // the server sent a Warning record; code holds it
    no_protocol,       // no NTPv4 among the next protocols the server chose
    no_aead,           // no algorithm both sides take
    unknown_critical,  // a critical record of a type the client does not know; code holds it
    no_cookies,        // no cookie to query with
};

struct nts_ke_answer {
    nts_ke_status status = nts_ke_status::incomplete;
    int code = 0;
    std::vector<nts_bytes> cookies;
    std::string server;  // the NTP server the answer names, or empty for the same host
    int port = 0;        // the NTP port it names, or 0 for the usual one
    std::size_t used = 0;  // the bytes the message took, up to and with its end
};

// Reads the server's records from the start of bytes up to the end of the message.
nts_ke_answer parse_nts_ke_answer(std::span<const std::uint8_t> bytes);

// NTP extension fields of NTS.
inline constexpr std::uint16_t nts_field_uid = 0x0104;
inline constexpr std::uint16_t nts_field_cookie = 0x0204;
inline constexpr std::uint16_t nts_field_placeholder = 0x0304;
inline constexpr std::uint16_t nts_field_authenticator = 0x0404;

struct nts_field {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> body;  // as carried, padding included
    std::size_t at = 0;                  // where the field starts in the bytes it was read from
};

// The extension fields of bytes from offset on, or nothing if one of them is misframed (a
// length under 4, not a multiple of 4, or past the end).
std::optional<std::vector<nts_field>> parse_fields(std::span<const std::uint8_t> bytes,
                                                   std::size_t offset);

// Appends a field of type with body, padded with zeros to a multiple of 4 bytes.
void append_field(nts_bytes& packet, std::uint16_t type, std::span<const std::uint8_t> body);

// The body of an Authenticator field: the nonce and the ciphertext (tag first), each padded.
nts_bytes authenticator_body(std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> ciphertext);

struct nts_sealed {
    std::span<const std::uint8_t> nonce;
    std::span<const std::uint8_t> ciphertext;
};

// The nonce and ciphertext of an Authenticator field's body, or nothing if they do not fit.
std::optional<nts_sealed> parse_authenticator(std::span<const std::uint8_t> body);

}  // namespace kronlog
