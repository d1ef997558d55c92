// Network Time Security for the NTP client: the key exchange over TLS 1.3, the keys and cookies
// it gives, their file beside the log, and the sealing and checking of the NTP packets that
// carry them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ntp.hpp"
#include "core/nts.hpp"

namespace kronlog {

inline constexpr const char* nts_file_name = "kronlog.nts";

using nts_key = std::array<std::uint8_t, nts_key_size>;
using nts_uid = std::array<std::uint8_t, nts_uid_size>;

// What one key exchange gave: where to send the NTP queries, the two keys, and the cookies not
// yet used. Each query uses up one cookie and each authenticated reply brings new ones.
struct nts_session {
    std::string ke_host;  // the key exchange's server and port, as asked
    std::string ke_port;
    std::string ntp_host;  // the NTP server and port the exchange named
    std::string ntp_port;
    nts_key c2s{};  // seals the client's requests
    nts_key s2c{};  // seals the server's replies
    std::vector<nts_bytes> cookies;
};

// How the key exchange is run: the server's name and port, and the authority its certificate
// must chain to (a PEM file), or the system's trust store when empty.
struct nts_ke_plan {
    std::string host;
    std::string port = nts_ke_default_port;
    std::string ca_file;
    long long give_up_ns = 5'000'000'000LL;  // the whole exchange, connection and TLS included
};

struct nts_ke_result {
    ntp_outcome outcome;  // ok, or why there is no session
    nts_session session;
};

// Runs the key exchange: TLS 1.3 with ALPN ntske/1 and the server's certificate checked against
// its name, then the records, then the keys exported from the TLS session. Without an NTPv4
// server record the queries go to the same host at ntp_port.
nts_ke_result nts_key_exchange(const nts_ke_plan& plan, const std::string& ntp_port);

// The session kept in path for the key exchange's host and port, or one without cookies when
// there is none usable: no file, another server's, a damaged one, a symbolic link, or a file
// that others may read (its keys would be theirs too).
nts_session load_nts_session(const char* path, const std::string& ke_host,
                             const std::string& ke_port);

// Keeps the session in path, readable and writable by its owner alone, replaced whole. 0 or
// the errno of the failure.
int save_nts_session(const char* path, const nts_session& s);

// Appends the NTS fields to a request whose 48-byte header is already in packet: a new unique
// identifier (into uid), one cookie (taken from the session), placeholders asking for as many
// more as keep the session stocked, and the authenticator sealing all of it. False, with
// nothing added, when the session has no cookie left.
bool seal_nts_request(nts_session& s, nts_bytes& packet, nts_uid& uid);

// Checks the NTS fields of a reply to the request with the unique identifier uid, and on
// success takes the cookies it brings into the session. nak: the header is the kiss NTSN, which
// comes without an authenticator and counts only if it names the request. ok, or the status
// that refuses it.
ntp_status check_nts_reply(nts_session& s, std::span<const std::uint8_t> reply,
                           const nts_uid& uid, bool nak);

}  // namespace kronlog
