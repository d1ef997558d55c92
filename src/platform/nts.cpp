/*
 * Seals NTP requests and checks their replies with AES-SIV-CMAC, and keeps the session the two
 * share in a small text file. Sealing takes one cookie out of the session and authenticates with
 * c2s; checking opens the reply with s2c and puts new cookies back. The identifier that sealing
 * fills in ties the two together, so it has to be handed to the check of that same query's reply.
 * The file holds a header and then one item a line, keys and cookies in hex. A file that fails a
 * check on loading gives a session without cookies, with which sealing refuses to work.
 */
#include "platform/nts.hpp"

#include <nettle/siv-cmac.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "platform/fileio.hpp"
#include "platform/replace_file.hpp"

namespace kronlog {

namespace {

// A session keeps this many cookies: one for each query of a usual measurement.
constexpr std::size_t cookie_stock = 8;
// The most placeholders one request carries, so that the reply stays well inside a datagram.
constexpr std::size_t most_placeholders = 3;

// getrandom may give fewer bytes than asked or be interrupted by a signal, so the span shrinks by
// what came until nothing is left. On false, part of out may already be overwritten.
bool random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

struct siv {
    explicit siv(const nts_key& key) { siv_cmac_aes128_set_key(&ctx, key.data()); }
    siv_cmac_aes128_ctx ctx{};
};

// Two lowercase digits a byte, the high half first: 0xaf gives "af".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (const std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Reads back what hex writes: "af" gives 10 << 4 | 15, which is 0xaf. Uppercase digits and an odd
// length are refused. An empty text succeeds with no bytes, so a caller that needs some must check
// for itself.
bool unhex(std::string_view text, nts_bytes& out) {
    if (text.size() % 2 != 0)
        return false;
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Decodes into a buffer first, so that key stays as it was unless the text has exactly its length.
bool unhex_key(std::string_view text, nts_key& key) {
    nts_bytes b;
    if (!unhex(text, b) || b.size() != key.size())
        return false;
    std::copy(b.begin(), b.end(), key.begin());
    return true;
}

constexpr std::string_view file_header = "kronlog-nts 1";

}  // namespace

nts_session load_nts_session(const char* path, const std::string& ke_host,
                             const std::string& ke_port) {
    // Returned at each refusal below: it names the server asked for and has no cookies, so the
    // caller sees that a new key exchange is needed.
    nts_session none;
    none.ke_host = ke_host;
    none.ke_port = ke_port;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO.
    // The checks use fstat on the open descriptor, so they hold for the very file that is read,
    // even if the path is replaced meanwhile.
    const fd_guard fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size > 64 * 1024)
        return none;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return none;
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != file_header)
        return none;
    nts_session s;
    // One flag for each line that must be there; the lines may come in any order after the header.
    bool ke = false, ntp = false, c2s = false, s2c = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, a, b, rest;
        // The strings are new for each line, so nothing carries over from the line before. A blank
        // line leaves key empty and ends in the refusal below.
        words >> key >> a;
        if (key == "ke" && (words >> b) && !(words >> rest)) {
            s.ke_host = a;
            s.ke_port = b;
            ke = true;
        } else if (key == "ntp" && (words >> b) && !(words >> rest)) {
            s.ntp_host = a;
            s.ntp_port = b;
            ntp = true;
        } else if (key == "c2s" && unhex_key(a, s.c2s)) {
            c2s = true;
        } else if (key == "s2c" && unhex_key(a, s.s2c)) {
            s2c = true;
        } else if (nts_bytes cookie; key == "cookie" && unhex(a, cookie) && !cookie.empty()) {
            s.cookies.push_back(std::move(cookie));
        } else {
            return none;
        }
    }
    if (!ke || !ntp || !c2s || !s2c || s.ke_host != ke_host || s.ke_port != ke_port)
        return none;
    return s;
}

int save_nts_session(const char* path, const nts_session& s) {
    std::string text(file_header);
    // The loader splits lines at white space, so a host or port has to be one non-empty word to be
    // read back.
    text += "\nke " + s.ke_host + " " + s.ke_port + "\nntp " + s.ntp_host + " " + s.ntp_port +
            "\nc2s " + hex(s.c2s) + "\ns2c " + hex(s.s2c) + "\n";
    for (const nts_bytes& c : s.cookies)
        text += "cookie " + hex(c) + "\n";
    // The keys are the client's secret: the file is its owner's alone, whatever it was before.
    return replace_file_as(path, text, {true, 0600, ::getuid(), ::getgid()});
}

bool seal_nts_request(nts_session& s, nts_bytes& packet, nts_uid& uid) {
    if (s.cookies.empty() || !random_bytes(uid))
        return false;
    std::array<std::uint8_t, nts_nonce_size> nonce{};
    if (!random_bytes(nonce))
        return false;
    // The cookie leaves the session before the packet is sent, so it is not used twice even if the
    // send fails. It is taken after both draws of random bytes, whose failure thus costs no
    // cookie.
    const nts_bytes cookie = std::move(s.cookies.back());
    s.cookies.pop_back();
    nts_bytes out = packet;
    append_field(out, nts_field_uid, uid);
    append_field(out, nts_field_cookie, cookie);
    // Each cookie sent, and each placeholder, brings one new cookie in the reply.
    const std::size_t wanted = cookie_stock - 1 > s.cookies.size()
                                   ? cookie_stock - 1 - s.cookies.size()
                                   : 0;
    // As long as the cookie, to leave room for one of that size in the reply. With 5 cookies
    // before the call 4 remain, so 7 - 4 = 3 placeholders go out and the 4 new cookies make 8
    // again. With 1 before, 7 are wanted but 3 are sent, and the stock recovers over several
    // queries.
    const nts_bytes placeholder(cookie.size(), 0);
    for (std::size_t i = 0; i < std::min(wanted, most_placeholders); ++i)
        append_field(out, nts_field_placeholder, placeholder);
    std::array<std::uint8_t, nts_tag_size> tag{};
    const siv key(s.c2s);
    // The plain text is empty, so the output is the tag alone. The header and the fields appended
    // so far are the associated data: a field added after this call would not be covered.
    siv_cmac_aes128_encrypt_message(&key.ctx, nonce.size(), nonce.data(), out.size(),
                                    out.data(), tag.size(), tag.data(), tag.data());
    append_field(out, nts_field_authenticator, authenticator_body(nonce, tag));
    packet = std::move(out);
    return true;
}

ntp_status check_nts_reply(nts_session& s, std::span<const std::uint8_t> reply,
                           const nts_uid& uid, bool nak) {
    const std::optional<std::vector<nts_field>> fields = parse_fields(reply, ntp_packet_size);
    if (!fields)
        return ntp_status::nts_unauthenticated;
    // The four-iterator form also compares the lengths, so a shorter or longer identifier does not
    // match.
    const auto names_request = [&](const nts_field& f) {
        return f.type == nts_field_uid && std::equal(f.body.begin(), f.body.end(), uid.begin(),
                                                      uid.end());
    };
    if (nak)
        return std::any_of(fields->begin(), fields->end(), names_request)
                   ? ntp_status::nts_nak
                   : ntp_status::nts_foreign_uid;
    const auto auth = std::find_if(fields->begin(), fields->end(), [](const nts_field& f) {
        return f.type == nts_field_authenticator;
    });
    if (auth == fields->end())
        return ntp_status::nts_unauthenticated;
    const std::optional<nts_sealed> sealed = parse_authenticator(auth->body);
    if (!sealed)
        return ntp_status::nts_bad_authenticator;
    // Needs a ciphertext at least as long as the tag, or the subtraction would wrap around.
    nts_bytes plain(sealed->ciphertext.size() - nts_tag_size);
    const siv key(s.s2c);
    // The associated data is the first auth->at bytes of the reply, which must be passed as
    // received, since a changed byte there makes the check fail.
    if (!siv_cmac_aes128_decrypt_message(&key.ctx, sealed->nonce.size(), sealed->nonce.data(),
                                         auth->at, reply.data(), plain.size(), plain.data(),
                                         sealed->ciphertext.data()))
        return ntp_status::nts_bad_authenticator;
    const std::optional<std::vector<nts_field>> inner = parse_fields(plain, 0);
    if (!inner)
        return ntp_status::nts_bad_authenticator;
    // Only what the authenticator covers counts: the fields before it, and those it carries.
    if (!std::any_of(fields->begin(), auth, names_request) &&
        !std::any_of(inner->begin(), inner->end(), names_request))
        return ntp_status::nts_foreign_uid;
    // Cookies are taken from the encrypted fields alone, and those beyond the stock of 8 are
    // dropped.
    for (const nts_field& f : *inner)
        if (f.type == nts_field_cookie && !f.body.empty() && s.cookies.size() < cookie_stock)
            s.cookies.emplace_back(f.body.begin(), f.body.end());
    return ntp_status::ok;
}

}  // namespace kronlog
