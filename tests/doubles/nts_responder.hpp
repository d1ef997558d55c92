// A small NTS server for tests, in two halves: a key exchange over TLS 1.3 on a loopback TCP
// port, answering with the records the test chooses, and the fields an NTS server adds to the
// test NTP responder's replies, sealed with the keys of the last exchange, or spoiled as the
// test asks. Both run on threads of the test's process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/ntp.hpp"
#include "core/nts.hpp"
#include "platform/nts.hpp"

namespace kronlog::test {

// How the key exchange answers.
enum class ke_answer {
    good,          // NTPv4, AES-SIV-CMAC-256, eight cookies, and the NTP port named
    error,         // an Error record (code 1, bad request)
    only_unknown_aead,  // an algorithm the client did not ask for (AES-128-GCM-SIV, 30)
    tls12_only,    // TLS 1.2 and nothing newer
    no_alpn,       // no application protocol agreed: a TLS server that is no key exchange
};

// How the NTP side seals its replies.
enum class nts_reply {
    good,
    flipped,      // one bit of the authenticator's tag flipped
    no_auth,      // no authenticator at all
    foreign_uid,  // the unique identifier of no request
    replayed,     // the first request answered, and every later one with that answer again
    nak,          // the kiss NTSN to every request
};

// The keys of the last exchange, which the NTP side seals with. A cookie names its exchange:
// a cookie of an earlier exchange, or of none, is answered with NTSN.
class nts_keys_held {
public:
    void set(const nts_key& c2s, const nts_key& s2c);
    bool get(int generation, nts_key& c2s, nts_key& s2c) const;
    int generation() const;

private:
    mutable std::mutex lock_;
    int generation_ = 0;
    nts_key c2s_{}, s2c_{};
};

// A cookie of the exchange of generation, as long as a real server's.
nts_bytes test_cookie(int generation);

class nts_ke_responder {
public:
    nts_ke_responder(const std::string& cert, const std::string& key, int ntp_port,
                     nts_keys_held& keys, ke_answer answer = ke_answer::good);
    ~nts_ke_responder();
    nts_ke_responder(const nts_ke_responder&) = delete;
    nts_ke_responder& operator=(const nts_ke_responder&) = delete;

    bool ok() const { return sock_ >= 0; }
    int port() const { return port_; }
    // The handshakes completed so far.
    int exchanges() const { return exchanges_.load(); }

private:
    void serve();

    std::string cert_, key_;
    int ntp_port_;
    nts_keys_held& keys_;
    ke_answer answer_;
    int sock_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> exchanges_{0};
    std::thread thread_;
};

// The extend of the test NTP responder that makes it an NTS server answering as how says: for
// each request, the datagram an NTS server sends, its plain reply being header; nothing for a
// request that is not a valid NTS one.
std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>, const ntp_packet&)>
nts_server(const nts_keys_held& keys, nts_reply how);

}  // namespace kronlog::test
