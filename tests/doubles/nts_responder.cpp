/*
 * Plays both halves of an NTS server around one shared nts_keys_held. The key exchange thread
 * takes TLS clients one at a time, exports both keys from the finished handshake, stores them as a
 * new generation and sends cookies that carry that number. The function from nts_server reads the
 * number back from a request's cookie, fetches the keys, checks the request with the client's key
 * and seals the reply with the server's. The halves run on different threads, so the key store
 * locks on every access.
 */
#include "nts_responder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <nettle/siv-cmac.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

namespace kronlog::test {

namespace {

void put16(nts_bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The critical flag is the top bit of the type, and the length counts the body alone: type 4,
// critical, with the number 15 becomes 80 04 00 02 00 0f.
void record(nts_bytes& out, unsigned type, bool critical, const nts_bytes& body) {
    put16(out, type | (critical ? 0x8000u : 0u));
    put16(out, static_cast<unsigned>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

nts_bytes sixteen(unsigned v) {
    nts_bytes b;
    put16(b, v);
    return b;
}

// The End of Message record, type 0, closes either answer, and the client reads up to it. The
// modes that differ only in the handshake get the same records as good.
nts_bytes answer_records(ke_answer answer, int generation, int ntp_port) {
    nts_bytes out;
    if (answer == ke_answer::error) {
        record(out, 2, true, sixteen(1));
        record(out, 0, true, {});
        return out;
    }
    record(out, 1, true, sixteen(nts_protocol_ntpv4));
    record(out, 4, true, sixteen(answer == ke_answer::only_unknown_aead ? 30 : 15));
    for (int i = 0; i < 8; ++i)
        record(out, 5, false, test_cookie(generation));
    record(out, 7, true, sixteen(static_cast<unsigned>(ntp_port)));
    record(out, 0, true, {});
    return out;
}

// The context is the protocol id (0, 0), the algorithm (0, 15) and the direction, 0 for client to
// server and 1 for server to client. The client has to export with the same label and context to
// arrive at the same keys.
bool export_key(gnutls_session_t s, int direction, nts_key& key) {
    const unsigned char context[] = {0, 0, 0, 15, static_cast<unsigned char>(direction)};
    return gnutls_prf_rfc5705(s, std::strlen(nts_exporter_label), nts_exporter_label,
                              sizeof context, reinterpret_cast<const char*>(context), key.size(),
                              reinterpret_cast<char*>(key.data())) == 0;
}

// The reverse of test_cookie: 'K', 0, 0, 1, 2 gives 258. Only the first five bytes are looked at.
std::optional<int> generation_of(std::span<const std::uint8_t> cookie) {
    if (cookie.size() < 5 || cookie[0] != 'K')
        return std::nullopt;
    return cookie[1] << 24 | cookie[2] << 16 | cookie[3] << 8 | cookie[4];
}

}  // namespace

// The number and both keys change under one lock, so get() cannot pair one exchange's number with
// another's keys.
void nts_keys_held::set(const nts_key& c2s, const nts_key& s2c) {
    const std::lock_guard<std::mutex> hold(lock_);
    ++generation_;
    c2s_ = c2s;
    s2c_ = s2c;
}

bool nts_keys_held::get(int generation, nts_key& c2s, nts_key& s2c) const {
    const std::lock_guard<std::mutex> hold(lock_);
    // Generation 0 means that no exchange has been made. Without this test a cookie carrying 0
    // would match the initial count. On false the caller's keys are left untouched.
    if (generation == 0 || generation != generation_)
        return false;
    c2s = c2s_;
    s2c = s2c_;
    return true;
}

int nts_keys_held::generation() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return generation_;
}

nts_bytes test_cookie(int generation) {
    nts_bytes c(100, 0x5a);
    c[0] = 'K';
    c[1] = static_cast<std::uint8_t>(generation >> 24);
    c[2] = static_cast<std::uint8_t>(generation >> 16);
    c[3] = static_cast<std::uint8_t>(generation >> 8);
    c[4] = static_cast<std::uint8_t>(generation);
    return c;
}

// The keys are held by reference and must outlive this object. The NTP port is only passed on in
// the records, so the NTP responder has to have its port before this is made.
nts_ke_responder::nts_ke_responder(const std::string& cert, const std::string& key, int ntp_port,
                                   nts_keys_held& keys, ke_answer answer)
    : cert_(cert), key_(key), ntp_port_(ntp_port), keys_(keys), answer_(answer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    port_ = ntohs(a.sin_port);
    sock_ = fd;
    thread_ = std::thread([this] { serve(); });
}

nts_ke_responder::~nts_ke_responder() {
    if (thread_.joinable()) {
        const char bye = 0;
        (void)!::write(stop_[1], &bye, 1);
        // The stop pipe is polled only between clients, so the join waits for a client still being
        // served.
        thread_.join();
    }
    for (const int fd : {sock_, stop_[0], stop_[1]})
        if (fd >= 0)
            ::close(fd);
}

void nts_ke_responder::serve() {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    // Frees the credentials on every return. Each session that uses them is ended within its own
    // round of the loop, before that.
    const std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>,
                          void (*)(gnutls_certificate_credentials_t)>
        held(credentials, gnutls_certificate_free_credentials);
    if (gnutls_certificate_set_x509_key_file(credentials, cert_.c_str(), key_.c_str(),
                                             GNUTLS_X509_FMT_PEM) < 0)
        return;
    for (;;) {
        pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        gnutls_session_t s = nullptr;
        gnutls_init(&s, GNUTLS_SERVER);
        gnutls_priority_set_direct(s,
                                   answer_ == ke_answer::tls12_only
                                       ? "NORMAL:-VERS-ALL:+VERS-TLS1.2"
                                       : "NORMAL:-VERS-ALL:+VERS-TLS1.3",
                                   nullptr);
        gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(nts_alpn)),
                            static_cast<unsigned>(std::strlen(nts_alpn))};
        // Without this call the handshake can still succeed, but no application protocol is
        // selected.
        if (answer_ != ke_answer::no_alpn)
            gnutls_alpn_set_protocols(s, &alpn, 1, GNUTLS_ALPN_MANDATORY);
        gnutls_transport_set_int(s, client);
        // One thread serves all clients, so a client that connects and falls silent must not hold
        // it for ever.
        gnutls_handshake_set_timeout(s, 5000);
        gnutls_record_set_timeout(s, 5000);
        int rc;
        // An error that is not fatal, such as a warning alert, only means the handshake has to be
        // called again.
        do
            rc = gnutls_handshake(s);
        while (rc < 0 && !gnutls_error_is_fatal(rc));
        if (rc < 0)
            gnutls_alert_send_appropriate(s, rc);  // as a server says why it ends the handshake
        if (rc == 0) {
            // The request's records up to its end; the test's client always sends one.
            nts_bytes request;
            // The end is the record 80 00 00 00. Testing the last four bytes of all that has come
            // lets it arrive split over several reads. A close, error or timeout ends the loop
            // too, and the answer is sent all the same, as it does not depend on the request's
            // content.
            while (request.size() < 4 ||
                   !(request[request.size() - 4] == 0x80 && request[request.size() - 3] == 0 &&
                     request[request.size() - 2] == 0 && request[request.size() - 1] == 0)) {
                std::uint8_t buffer[1024];
                const ssize_t n = gnutls_record_recv(s, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.insert(request.end(), buffer, buffer + n);
            }
            nts_key c2s{}, s2c{};
            if (export_key(s, 0, c2s) && export_key(s, 1, s2c)) {
                // Stored before the answer goes out: the cookies must carry the new generation,
                // and the client may use one as soon as it has it.
                keys_.set(c2s, s2c);
                ++exchanges_;
                const nts_bytes answer = answer_records(answer_, keys_.generation(), ntp_port_);
                gnutls_record_send(s, answer.data(), answer.size());
            }
            gnutls_bye(s, GNUTLS_SHUT_WR);
        }
        gnutls_deinit(s);
        ::close(client);
    }
}

// The function returned refers to keys, which must outlive it.
std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>, const ntp_packet&)>
nts_server(const nts_keys_held& keys, nts_reply how) {
    // Shared, so that copies of the returned function replay the same first reply.
    auto before = std::make_shared<std::vector<std::uint8_t>>();
    return [&keys, how, before](std::span<const std::uint8_t> request,
                                const ntp_packet& header) -> std::vector<std::uint8_t> {
        const auto fields = parse_fields(request, ntp_packet_size);
        if (!fields)
            return {};
        std::span<const std::uint8_t> uid, cookie;
        const nts_field* auth = nullptr;
        std::size_t placeholders = 0;
        // Of a repeated identifier, cookie or authenticator the last one counts. Placeholders are
        // counted because each asks for one more cookie.
        for (const nts_field& f : *fields) {
            if (f.type == nts_field_uid)
                uid = f.body;
            else if (f.type == nts_field_cookie)
                cookie = f.body;
            else if (f.type == nts_field_placeholder)
                ++placeholders;
            else if (f.type == nts_field_authenticator)
                auth = &f;
        }
        if (uid.empty() || cookie.empty() || !auth)
            return {};
        std::vector<std::uint8_t> reply(header.begin(), header.end());
        nts_key c2s{}, s2c{};
        const std::optional<int> generation = generation_of(cookie);
        // Decided before the authenticator is checked, since without the keys there is nothing to
        // check it with. The first byte keeps its version and mode and gets leap 3: 0x24 becomes
        // 0xe4.
        if (how == nts_reply::nak || !generation || !keys.get(*generation, c2s, s2c)) {
            // The kiss NTSN: stratum 0, the code as the reference id, the request's identifier.
            reply[0] = static_cast<std::uint8_t>((reply[0] & 0x3f) | 0xc0);
            reply[1] = 0;
            std::memcpy(&reply[12], "NTSN", 4);
            append_field(reply, nts_field_uid, uid);
            return reply;
        }
        // The request must be the client's, sealed with the key of the exchange its cookie names.
        const std::optional<nts_sealed> sealed = parse_authenticator(auth->body);
        // The subtraction below needs at least a whole tag, or it would wrap round.
        if (!sealed || sealed->ciphertext.size() < nts_tag_size)
            return {};
        siv_cmac_aes128_ctx ctx{};
        siv_cmac_aes128_set_key(&ctx, c2s.data());
        // One byte more than the plaintext, so that a request with nothing encrypted still gives a
        // real buffer; the length passed on is size() - 1.
        std::vector<std::uint8_t> plain(sealed->ciphertext.size() - nts_tag_size + 1);
        // The first auth->at bytes of the request are the associated data, so a change to any of
        // them fails here as a wrong key does.
        if (!siv_cmac_aes128_decrypt_message(&ctx, sealed->nonce.size(), sealed->nonce.data(),
                                             auth->at, request.data(), plain.size() - 1,
                                             plain.data(), sealed->ciphertext.data()))
            return {};

        nts_bytes own_uid(uid.begin(), uid.end());
        if (how == nts_reply::foreign_uid)
            own_uid[0] ^= 0xff;
        append_field(reply, nts_field_uid, own_uid);
        nts_bytes inner;
        // One cookie replaces the one spent and each placeholder adds another: 3 placeholders give
        // 4 cookies.
        for (std::size_t i = 0; i <= placeholders; ++i)
            append_field(inner, nts_field_cookie, test_cookie(*generation));
        if (how != nts_reply::no_auth) {
            std::uint8_t nonce[nts_nonce_size];
            (void)!::getrandom(nonce, sizeof nonce, 0);
            nts_bytes ciphertext(inner.size() + nts_tag_size);
            siv_cmac_aes128_set_key(&ctx, s2c.data());
            // The reply so far, header and identifier, is the associated data, so neither may
            // change after this.
            siv_cmac_aes128_encrypt_message(&ctx, sizeof nonce, nonce, reply.size(), reply.data(),
                                            ciphertext.size(), ciphertext.data(), inner.data());
            // SIV puts the tag in front of the ciphertext, so byte 3 lies in the tag.
            if (how == nts_reply::flipped)
                ciphertext[3] ^= 0x10;
            append_field(reply, nts_field_authenticator, authenticator_body(nonce, ciphertext));
        }
        // Only a request that passed the checks above is stored or gets the stored reply. Later
        // ones receive the first one's identifier, not their own.
        if (how == nts_reply::replayed) {
            if (before->empty())
                *before = reply;
            return *before;
        }
        return reply;
    };
}

}  // namespace kronlog::test
