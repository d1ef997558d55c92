// NTS without a network: the key exchange's records both ways, the NTP extension fields, the
// sealing of a request and the checks of a reply, and the file the keys and cookies are kept in.
#include <gtest/gtest.h>

#include <nettle/siv-cmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ntp.hpp"
#include "core/nts.hpp"
#include "platform/nts.hpp"
#include "support.hpp"

namespace kronlog {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a key exchange record: two bytes of type with the critical flag as the top bit, two bytes
// of body length, high byte first, then the body. For example, type 4, critical, with body 0, 15
// gives 80 04 00 02 00 0f.
bytes rec(unsigned type, bool critical, const bytes& body) {
    const unsigned head = type | (critical ? 0x8000u : 0u);
    bytes r = {static_cast<std::uint8_t>(head >> 8), static_cast<std::uint8_t>(head),
               static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    return r + body;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

const bytes ntpv4 = rec(1, true, {0, 0});
const bytes siv256 = rec(4, true, {0, 15});
const bytes cookie_a = rec(5, false, text("cookie-a"));
const bytes cookie_b = rec(5, false, text("cookie-b"));
const bytes end = rec(0, true, {});

// The expected bytes are three critical records: protocol list (type 1) with protocol 0, algorithm
// list (type 4) with algorithm 15, and the empty end record.
TEST(CoreNts, TheRequestAsksForNtpv4AndAesSivCmac256Alone) {
    EXPECT_EQ(nts_ke_request(),
              (bytes{0x80, 1, 0, 2, 0, 0, 0x80, 4, 0, 2, 0, 15, 0x80, 0, 0, 0}));
}

// An answer still arriving must be told from a bad one: a missing end record or a body shorter
// than its stated length is incomplete, while a record complete but wrongly formed is malformed.
TEST(CoreNts, AnAnswerIsReadUpToItsEndAndRefusedForEachFault) {
    struct answer_case {
        const char* what;
        bytes answer;
        nts_ke_status status;
        // The number that goes with the status: the error or warning code from the record's body,
        // or the type of the unknown critical record. The other cases expect 0, so a stray code
        // fails them.
        int code = 0;
    };
    // Each faulty answer departs from the usual one in as little as possible. The error and
    // warning cases also lack an algorithm and a cookie, which shows that those two records are
    // reported ahead of what is missing.
    const answer_case cases[] = {
        {"the usual answer", ntpv4 + siv256 + cookie_a + cookie_b + end, nts_ke_status::ok},
        {"an unknown record that is not critical", ntpv4 + siv256 + rec(99, false, {1}) + cookie_a + end,
         nts_ke_status::ok},
        {"no end yet", ntpv4 + siv256 + cookie_a, nts_ke_status::incomplete},
        {"a record cut short", ntpv4 + siv256 + bytes{0, 5, 0, 8, 'c'}, nts_ke_status::incomplete},
        {"an error record", rec(2, true, {0, 1}) + end, nts_ke_status::error_record, 1},
        {"a warning record", ntpv4 + rec(3, true, {0x80, 2}) + end, nts_ke_status::warning_record,
         0x8002},
        {"no protocol chosen", rec(1, true, {}) + siv256 + cookie_a + end,
         nts_ke_status::no_protocol},
        {"no protocol record", siv256 + cookie_a + end, nts_ke_status::no_protocol},
        {"another algorithm", ntpv4 + rec(4, true, {0, 30}) + cookie_a + end,
         nts_ke_status::no_aead},
        {"no algorithm record", ntpv4 + cookie_a + end, nts_ke_status::no_aead},
        {"an unknown critical record", ntpv4 + siv256 + rec(99, true, {}) + cookie_a + end,
         nts_ke_status::unknown_critical, 99},
        {"no cookie", ntpv4 + siv256 + end, nts_ke_status::no_cookies},
        {"a port of three bytes", ntpv4 + siv256 + cookie_a + rec(7, true, {0, 1, 2}) + end,
         nts_ke_status::malformed},
        {"a server name with a space", ntpv4 + siv256 + cookie_a + rec(6, true, text("a b")) + end,
         nts_ke_status::malformed},
        {"an odd protocol list", rec(1, true, {0}) + end, nts_ke_status::malformed},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.what);
        const nts_ke_answer a = parse_nts_ke_answer(c.answer);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.code, c.code);
    }
}

TEST(CoreNts, AnAnswerGivesItsCookiesServerAndPortAndWhereItEnds) {
    // The server and port records stand between the two cookies, so the cookies must be gathered
    // in order across other records. The port is high byte first: 0x3039 is 12345.
    const bytes answer = ntpv4 + siv256 + cookie_a + rec(6, true, text("ntp.example")) +
                         rec(7, true, {0x30, 0x39}) + cookie_b + end;
    // The two bytes after the end record are not part of the answer: they must neither spoil it
    // nor be counted in used.
    const nts_ke_answer a = parse_nts_ke_answer(answer + bytes{0xde, 0xad});
    ASSERT_EQ(a.status, nts_ke_status::ok);
    EXPECT_EQ(a.cookies, (std::vector<nts_bytes>{text("cookie-a"), text("cookie-b")}));
    EXPECT_EQ(a.server, "ntp.example");
    EXPECT_EQ(a.port, 12345);
    EXPECT_EQ(a.used, answer.size());
}

// The 5-byte body is padded to 8 and takes 12 bytes with its header; the 4-byte body needs no
// padding and takes 8. The wire length includes the padding, so the reader cannot tell it from the
// body and hands back 8 bytes for the first field.
TEST(CoreNts, FieldsArePaddedToFourBytesAndReadBackAsWritten) {
    nts_bytes packet(ntp_packet_size, 0);
    append_field(packet, nts_field_uid, text("12345"));
    append_field(packet, nts_field_cookie, text("abcd"));
    ASSERT_EQ(packet.size(), ntp_packet_size + 4 + 8 + 4 + 4);
    EXPECT_EQ(packet[ntp_packet_size + 3], 12);  // the length counts the header and the padding
    const auto fields = parse_fields(packet, ntp_packet_size);
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 2u);
    EXPECT_EQ((*fields)[0].type, nts_field_uid);
    const bytes padded = text("12345") + bytes{0, 0, 0};
    EXPECT_EQ(bytes((*fields)[0].body.begin(), (*fields)[0].body.end()), padded);
    // The position is counted from the start of the packet, not of the fields; the authenticator
    // check relies on it to know how many bytes are covered.
    EXPECT_EQ((*fields)[1].at, ntp_packet_size + 12);
}

TEST(CoreNts, AMisframedFieldSpoilsTheWholePacket) {
    const bytes cases[] = {
        {1, 4, 0, 3},              // shorter than its own header
        {1, 4, 0, 6, 0, 0},        // not a multiple of four
        {1, 4, 0, 12, 0, 0, 0, 0}, // past the end
        {1, 4, 0},                 // a header cut short
    };
    for (const bytes& c : cases)
        EXPECT_FALSE(parse_fields(c, 0)) << testing::PrintToString(c);
    // No fields at all is a valid, empty list, which differs from the failure above.
    EXPECT_TRUE(parse_fields(bytes{}, 0));
}

// The body is two 2-byte lengths, the 16-byte nonce, and 19 bytes of ciphertext padded to 20, so
// 40 bytes. The lengths inside give the sizes before padding, which is why the ciphertext reads
// back as exactly 19 bytes.
TEST(CoreNts, AnAuthenticatorCarriesItsNonceAndCiphertextEachPadded) {
    const bytes nonce = text("0123456789abcdef");
    const bytes sealed = text("tag-of-sixteen-b") + text("xyz");
    const nts_bytes body = authenticator_body(nonce, sealed);
    EXPECT_EQ(body.size(), 4u + 16 + 20);
    const auto read = parse_authenticator(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(bytes(read->nonce.begin(), read->nonce.end()), nonce);
    EXPECT_EQ(bytes(read->ciphertext.begin(), read->ciphertext.end()), sealed);

    // Five bytes cannot hold the 16-byte tag that a ciphertext must begin with.
    EXPECT_FALSE(parse_authenticator(authenticator_body(nonce, text("short"))));
    nts_bytes too_long = body;
    // This is the low byte of the nonce's length; the body has only 40 bytes.
    too_long[1] = 200;  // a nonce longer than the field
    EXPECT_FALSE(parse_authenticator(too_long));
    // The header promises 16 bytes of ciphertext, and none follow.
    EXPECT_FALSE(parse_authenticator(bytes{0, 0, 0, 16}));
}

// A session with keys of its own, and the server's reply to a request sealed as a server seals
// it.
class PlatformNts : public ::testing::Test {
protected:
    // The two keys share no byte value, so sealing or checking with the key of the wrong direction
    // fails. The stock starts at eight cookies of 100 bytes, each filled with its own number.
    void SetUp() override {
        for (std::size_t i = 0; i < session.c2s.size(); ++i) {
            session.c2s[i] = static_cast<std::uint8_t>(i);
            session.s2c[i] = static_cast<std::uint8_t>(0x80 + i);
        }
        for (int i = 0; i < 8; ++i)
            session.cookies.push_back(bytes(100, static_cast<std::uint8_t>(i)));
    }

    // The reply: a server's header, the identifier (before or after the authenticator), and the
    // authenticator over both with cookies inside; flip spoils its tag.
    bytes reply(const nts_uid& uid, int cookies, bool flip = false, bool uid_inside = false,
                bool with_auth = true) {
        nts_bytes r(ntp_packet_size, 0);
        // Leap indicator 0, version 4, mode 4 (server).
        r[0] = 0x24;
        if (!uid_inside)
            append_field(r, nts_field_uid, uid);
        nts_bytes inner;
        if (uid_inside)
            append_field(inner, nts_field_uid, uid);
        for (int i = 0; i < cookies; ++i)
            append_field(inner, nts_field_cookie, bytes(100, 0xc0));
        // Without an authenticator there is nothing to carry the inner fields, so the cookies
        // asked for, and an identifier meant to go inside, are dropped.
        if (!with_auth)
            return r;
        siv_cmac_aes128_ctx ctx{};
        siv_cmac_aes128_set_key(&ctx, session.s2c.data());
        const bytes nonce(16, 7);
        bytes sealed(inner.size() + 16);
        // The associated data is the packet as it stands now, so this must come after the
        // identifier is appended and before the authenticator is. Anything appended later is not
        // covered. The output is the 16-byte tag followed by the encrypted inner fields, hence the
        // extra 16 bytes and the flip at index 0.
        siv_cmac_aes128_encrypt_message(&ctx, nonce.size(), nonce.data(), r.size(), r.data(),
                                        sealed.size(), sealed.data(), inner.data());
        if (flip)
            sealed[0] ^= 1;
        append_field(r, nts_field_authenticator, authenticator_body(nonce, sealed));
        return r;
    }

    nts_session session;
};

TEST_F(PlatformNts, ARequestSpendsOneCookieAndIsSealedWithTheClientsKey) {
    // Five cookies less the one spent leave four, so four must come back to reach eight: one for
    // the cookie sent and one for each of three placeholders.
    session.cookies.resize(5);
    nts_bytes packet(ntp_packet_size, 0x11);
    nts_uid uid{};
    ASSERT_TRUE(seal_nts_request(session, packet, uid));
    EXPECT_EQ(session.cookies.size(), 4u);
    const auto fields = parse_fields(packet, ntp_packet_size);
    ASSERT_TRUE(fields);
    std::vector<std::uint16_t> types;
    for (const nts_field& f : *fields)
        types.push_back(f.type);
    // One cookie and three placeholders of its size: the reply brings four, the stock back to 8.
    EXPECT_EQ(types, (std::vector<std::uint16_t>{nts_field_uid, nts_field_cookie,
                                                 nts_field_placeholder, nts_field_placeholder,
                                                 nts_field_placeholder, nts_field_authenticator}));
    EXPECT_TRUE(std::equal(uid.begin(), uid.end(), (*fields)[0].body.begin()));
    // A placeholder is as long as the cookie, so that the request has room for the reply's
    // cookies.
    EXPECT_EQ((*fields)[2].body.size(), 100u);

    const nts_field& auth = fields->back();
    const auto sealed = parse_authenticator(auth.body);
    ASSERT_TRUE(sealed);
    siv_cmac_aes128_ctx ctx{};
    siv_cmac_aes128_set_key(&ctx, session.c2s.data());
    std::uint8_t nothing[1];
    // The request encrypts no fields, so the message is empty and the ciphertext is the tag alone.
    // The associated data is the packet up to the authenticator field. A return of 1 means the tag
    // fits, which proves both the key and the range covered.
    EXPECT_EQ(siv_cmac_aes128_decrypt_message(&ctx, sealed->nonce.size(), sealed->nonce.data(),
                                              auth.at, packet.data(), 0, nothing,
                                              sealed->ciphertext.data()),
              1);

    // The packet already holds a sealed request and the new fields go after it; that does no harm
    // here, since just the identifier is compared.
    nts_uid other{};
    seal_nts_request(session, packet, other);
    EXPECT_NE(other, uid);  // each request its own identifier
}

TEST_F(PlatformNts, ARequestWithoutACookieLeftIsNotMade) {
    session.cookies.clear();
    nts_bytes packet(ntp_packet_size, 0);
    nts_uid uid{};
    EXPECT_FALSE(seal_nts_request(session, packet, uid));
    // The packet is left as it was: a refusal must come before any field is appended.
    EXPECT_EQ(packet.size(), ntp_packet_size);
}

TEST_F(PlatformNts, AReplyCountsOnlyAuthenticatedAsTheAnswerToTheRequest) {
    nts_uid uid{};
    uid[0] = 42;
    nts_uid foreign = uid;
    // The identifiers differ in byte 31 alone, so a comparison that stops early would take the
    // foreign one for ours.
    foreign[31] = 1;
    // Six leaves room for two, so the stock after a check shows whether the reply's cookies were
    // taken: 6 + 2 = 8 for the good one, and still 6 for a refused one.
    session.cookies.resize(6);
    struct reply_case {
        const char* what;
        bytes datagram;
        bool nak;
        ntp_status status;
        std::size_t cookies_after;
    };
    // A foreign reply is refused although its seal is good, as it may answer an earlier request.
    // An NTSN refusal carries no authenticator and is recognised by its identifier alone, so it
    // must not change the stock.
    const reply_case cases[] = {
        {"good, with two cookies", reply(uid, 2), false, ntp_status::ok, 8},
        {"the identifier inside the authenticator", reply(uid, 1, false, true), false,
         ntp_status::ok, 7},
        {"one bit of the tag flipped", reply(uid, 2, true), false, ntp_status::nts_bad_authenticator, 6},
        {"another request's identifier", reply(foreign, 2), false, ntp_status::nts_foreign_uid, 6},
        {"no authenticator", reply(uid, 2, false, false, false), false,
         ntp_status::nts_unauthenticated, 6},
        {"a plain reply", bytes(ntp_packet_size, 0), false, ntp_status::nts_unauthenticated, 6},
        {"NTSN naming the request", reply(uid, 0, false, false, false), true, ntp_status::nts_nak, 6},
        {"NTSN naming another", reply(foreign, 0, false, false, false), true,
         ntp_status::nts_foreign_uid, 6},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works on a copy, as an accepted reply adds cookies to the session.
        nts_session s = session;
        EXPECT_EQ(check_nts_reply(s, c.datagram, uid, c.nak), c.status);
        EXPECT_EQ(s.cookies.size(), c.cookies_after);
    }

    // The identifier after the authenticator is not covered by it, and does not count.
    bytes late = reply(foreign, 1);
    // The sealed identifier is the foreign one; ours, added afterwards, must not rescue the reply.
    append_field(late, nts_field_uid, uid);
    nts_session s = session;
    EXPECT_EQ(check_nts_reply(s, late, uid, false), ntp_status::nts_foreign_uid);
}

class PlatformNtsFile : public PlatformNts {
protected:
    // The tests create, rename and remove files by relative names such as elsewhere, so they need
    // a working directory of their own.
    test::temp_cwd dir{"kronlog-unit"};
};

TEST_F(PlatformNtsFile, AKeptSessionReadsBackForItsServerAlone) {
    session.ke_host = "time.example";
    session.ke_port = "4460";
    session.ntp_host = "ntp.example";
    session.ntp_port = "123";
    ASSERT_EQ(save_nts_session(nts_file_name, session), 0);
    struct stat st {};
    ASSERT_EQ(::stat(nts_file_name, &st), 0);
    // The mask takes in the set-id and sticky bits too, so the mode must be 0600 exactly: the file
    // holds the keys.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const nts_session back = load_nts_session(nts_file_name, "time.example", "4460");
    EXPECT_EQ(back.ntp_host, "ntp.example");
    EXPECT_EQ(back.ntp_port, "123");
    EXPECT_EQ(back.c2s, session.c2s);
    EXPECT_EQ(back.s2c, session.s2c);
    EXPECT_EQ(back.cookies, session.cookies);

    // A session belongs to the key exchange host and port it was made with. For another port the
    // result has no cookies but already names the server asked for.
    const nts_session other = load_nts_session(nts_file_name, "time.example", "4461");
    EXPECT_TRUE(other.cookies.empty());
    EXPECT_EQ(other.ke_port, "4461");
}

TEST_F(PlatformNtsFile, AKeptSessionThatIsNotTheOwnersAloneOrWholeIsNotUsed) {
    session.ke_host = "h";
    session.ke_port = "1";
    session.ntp_host = "h";
    session.ntp_port = "2";
    struct file_case {
        const char* what;
        void (*spoil)();
    };
    // Each change alone must make the file unusable. The link case keeps the target whole and at
    // mode 0600, so the link itself is the reason for refusal. The header case swaps the first 13
    // characters, the length of the text put in their place, and leaves the rest alone.
    const file_case cases[] = {
        {"readable by its group", [] { ::chmod(nts_file_name, 0640); }},
        {"readable by all", [] { ::chmod(nts_file_name, 0604); }},
        {"a symbolic link to it",
         [] {
             ::rename(nts_file_name, "elsewhere");
             (void)!::symlink("elsewhere", nts_file_name);
         }},
        {"a line it does not know",
         [] { test::write_file(nts_file_name, test::file_text(nts_file_name).value_or("") + "more 1\n"); }},
        {"a key cut short",
         [] {
             std::string t = test::file_text(nts_file_name).value_or("");
             // Skips the four characters of the label and removes the first two of the key,
             // leaving it too short.
             t.replace(t.find("c2s ") + 4, 2, "");
             test::write_file(nts_file_name, t);
         }},
        {"another header",
         [] { test::write_file(nts_file_name, "kronlog-nts 2" + test::file_text(nts_file_name).value_or("").substr(13)); }},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(nts_file_name);
        ::unlink("elsewhere");
        // The unlinking comes first so that a mode or link left by the case before does not carry
        // over into the new file.
        ASSERT_EQ(save_nts_session(nts_file_name, session), 0);
        // The unspoiled file must load, or the empty result below would prove nothing about the
        // change.
        ASSERT_FALSE(load_nts_session(nts_file_name, "h", "1").cookies.empty());
        c.spoil();
        EXPECT_TRUE(load_nts_session(nts_file_name, "h", "1").cookies.empty());
    }
}

}  // namespace
}  // namespace kronlog
