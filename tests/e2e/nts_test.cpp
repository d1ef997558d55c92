// kronlog --ntp --nts against chrony's own NTS server on the loopback: the key exchange over TLS
// with a certificate the test makes, the authenticated measurement, the cookies kept for the
// next run, and every certificate that must be refused.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chronyd_server.hpp"
#include "kronlog_fixture.hpp"
#include "log_lines.hpp"
#include "ntp_responder.hpp"
#include "nts_responder.hpp"
#include "test_certs.hpp"

namespace kronlog::e2e {
namespace {

using test::chronyd_options;
using test::chronyd_server;
using test::test_certificate;

// The lines of kronlog.nts that begin with key.
std::vector<std::string> nts_lines(const std::string& text, const std::string& key) {
    std::vector<std::string> found;
    for (const std::string& l : split_lines(text))
        if (l.starts_with(key + " "))
            found.push_back(l);
    return found;
}

class nts_test : public kronlog_test {
protected:
    void SetUp() override {
        kronlog_test::SetUp();
        ca = test::make_authority(root_, "authority");
        ASSERT_EQ(ca.error, "");
        good = test::make_server_certificate(root_, "localhost", ca, "localhost");
        ASSERT_EQ(good.error, "");
    }

    int run(const std::vector<std::string>& args, const std::string& faketime = "+0") {
        return run_to_end({.faketime = faketime, .args = args}, out, err);
    }

    // The arguments that measure (or, with --mark first, mark) against chronyd by NTS.
    std::vector<std::string> nts_args(const chronyd_server& c, const std::string& ca_file,
                                      std::vector<std::string> first = {}) {
        std::vector<std::string> a = std::move(first);
        for (const std::string& s :
             {std::string("--ntp"), "localhost:" + std::to_string(c.port()), std::string("--nts"),
              std::string("--nts-port"), std::to_string(c.nts_port()), std::string("--nts-ca"),
              ca_file})
            a.push_back(s);
        return a;
    }

    std::string log() const { return read_file(work_path("kronlog.log")); }
    std::string kept() const { return read_file(work_path("kronlog.nts")); }

    test_certificate ca, good;
    std::string out, err;
};

// Marked and measured by NTS with the clock 3.25 s behind: the offset is as accurate as without
// NTS, both lines say auth=nts, and the keys are kept for the owner alone.
TEST_F(nts_test, measures_by_nts_as_accurately_as_without_and_logs_it_authenticated) {
    const chronyd_server chronyd(chronyd_options{.nts_cert = good.cert, .nts_key = good.key});
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run(nts_args(chronyd, ca.cert, {"--mark"}), "-3.25"), 0) << err;
    ASSERT_EQ(run(nts_args(chronyd, ca.cert), "-3.25"), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<std::string> printed = split_lines(out);
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed[0].starts_with("The clock is 3.2")) << printed[0];
    EXPECT_TRUE(printed[0].ends_with(" s (8 of 8 replies).")) << printed[0];
    const std::size_t at = printed[0].find("The clock is ");
    EXPECT_NEAR(std::atof(printed[0].c_str() + at + 13), 3.25, 0.005) << printed[0];

    const std::vector<std::string> logged = split_lines(log());
    ASSERT_EQ(logged.size(), 2u) << log();
    for (const std::string& l : logged)
        EXPECT_NE(l.find(" auth=nts"), std::string::npos) << l;

    struct stat st {};
    ASSERT_EQ(::lstat(work_path("kronlog.nts").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(nts_lines(kept(), "cookie").size(), 8u) << kept();

    // The history flags the measurement's row, the CSV both points, and the metrics carry the
    // label.
    ASSERT_EQ(run({"--history"}, "-3.25"), 0) << err;
    std::size_t flagged = 0;
    for (const std::string& l : split_lines(out))
        flagged += l.find("authenticated by NTS") != std::string::npos;
    EXPECT_EQ(flagged, 1u) << out;
    ASSERT_EQ(run({"--history", "--csv"}, "-3.25"), 0) << err;
    for (const std::string& l : split_lines(out)) {
        if (!l.starts_with("mark,kind")) {
            EXPECT_NE(l.find(",authenticated by NTS,"), std::string::npos) << l;
        }
    }
    ASSERT_EQ(run({"--history", "--metrics", root_path("k.prom")}, "-3.25"), 0) << err;
    EXPECT_NE(read_file(root_path("k.prom")).find("kronlog_offset_seconds{auth=\"nts\","),
              std::string::npos)
        << read_file(root_path("k.prom"));
}

// The second run queries with the cookies the first one kept, with no new key exchange: its
// keys are the same and its cookies new. Once the cookies are gone, a new exchange gives new
// keys.
TEST_F(nts_test, the_next_run_uses_the_kept_cookies_and_exchanges_keys_only_without_them) {
    const chronyd_server chronyd(chronyd_options{.nts_cert = good.cert, .nts_key = good.key});
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark"}), 0) << err;
    ASSERT_EQ(run(nts_args(chronyd, ca.cert)), 0) << err;
    const std::string first = kept();
    ASSERT_EQ(nts_lines(first, "c2s").size(), 1u) << first;

    ASSERT_EQ(run(nts_args(chronyd, ca.cert)), 0) << err;
    const std::string second = kept();
    EXPECT_EQ(nts_lines(second, "c2s"), nts_lines(first, "c2s"));
    EXPECT_EQ(nts_lines(second, "s2c"), nts_lines(first, "s2c"));
    EXPECT_EQ(nts_lines(second, "cookie").size(), 8u) << second;
    EXPECT_NE(nts_lines(second, "cookie"), nts_lines(first, "cookie"));

    std::string without;
    for (const std::string& l : split_lines(second))
        if (!l.starts_with("cookie "))
            without += l + "\n";
    write_file(work_path("kronlog.nts"), without);
    ASSERT_EQ(::chmod(work_path("kronlog.nts").c_str(), 0600), 0);
    ASSERT_EQ(run(nts_args(chronyd, ca.cert)), 0) << err;
    EXPECT_NE(nts_lines(kept(), "c2s"), nts_lines(first, "c2s"));
    EXPECT_EQ(nts_lines(kept(), "cookie").size(), 8u) << kept();
}

// A kept file that others may read holds keys that are no longer the client's alone: it is not
// used, and the new one is the owner's alone again.
TEST_F(nts_test, a_kept_file_others_may_read_is_not_used) {
    const chronyd_server chronyd(chronyd_options{.nts_cert = good.cert, .nts_key = good.key});
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark"}), 0) << err;
    ASSERT_EQ(run(nts_args(chronyd, ca.cert)), 0) << err;
    const std::string first = kept();
    ASSERT_EQ(::chmod(work_path("kronlog.nts").c_str(), 0644), 0);
    ASSERT_EQ(run(nts_args(chronyd, ca.cert)), 0) << err;
    EXPECT_NE(nts_lines(kept(), "c2s"), nts_lines(first, "c2s"));
    struct stat st {};
    ASSERT_EQ(::lstat(work_path("kronlog.nts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Each certificate the client must not trust is refused at the key exchange: one line naming
// the server and what failed, exit 1, nothing logged.
TEST_F(nts_test, a_certificate_that_is_not_to_be_trusted_is_refused_and_nothing_logged) {
    const test_certificate stranger = test::make_authority(root_, "stranger");
    ASSERT_EQ(stranger.error, "");
    const test_certificate other = test::make_server_certificate(root_, "other", ca, "other.example");
    ASSERT_EQ(other.error, "");
    const test_certificate expired =
        test::make_server_certificate(root_, "expired", ca, "localhost", true);
    ASSERT_EQ(expired.error, "");
    struct refusal {
        const char* what;
        const test_certificate& served;
        const test_certificate& trusted;
        const char* says;
    };
    const refusal cases[] = {
        {"an unknown authority", good, stranger, "the server's certificate is from an unknown authority"},
        {"another name", other, ca, "the server's certificate is for another name"},
        {"an expired certificate", expired, ca,
         "the server's certificate has expired or is not valid yet"},
    };
    ASSERT_EQ(run({"--mark"}), 0) << err;
    const std::string before = log();
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const chronyd_server chronyd(
            chronyd_options{.nts_cert = c.served.cert, .nts_key = c.served.key});
        REQUIRE_CHRONYD(chronyd);
        EXPECT_EQ(run(nts_args(chronyd, c.trusted.cert)), 1);
        EXPECT_EQ(err, "kronlog: localhost:" + std::to_string(chronyd.port()) +
                           ": NTS key exchange: " + c.says + ".\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(log(), before);
    }
}

// A server that does not speak NTS is refused, never measured without it.
TEST_F(nts_test, a_server_without_nts_is_refused_not_measured_plainly) {
    const chronyd_server chronyd;
    REQUIRE_CHRONYD(chronyd);
    ASSERT_EQ(run({"--mark"}), 0) << err;
    const std::string before = log();
    EXPECT_EQ(run({"--ntp", chronyd.server4(), "--nts", "--nts-port", std::to_string(chronyd.port()),
                   "--nts-ca", ca.cert}),
              1);
    EXPECT_TRUE(err.starts_with("kronlog: " + chronyd.server4() + ": NTS key exchange")) << err;
    EXPECT_EQ(log(), before);
}

// Against the test's own NTS server, whose key exchange and replies the test chooses.
class nts_responder_test : public nts_test {
protected:
    // The NTP side answering as how says, and the key exchange naming its port.
    void serve(test::nts_reply how, test::ke_answer ke = test::ke_answer::good) {
        test::responder_options o;
        o.real_clock = true;
        o.extend = test::nts_server(keys, how);
        ntp = std::make_unique<test::ntp_responder>(std::move(o));
        ASSERT_TRUE(ntp->ok());
        exchange = std::make_unique<test::nts_ke_responder>(good.cert, good.key, ntp->port(),
                                                             keys, ke);
        ASSERT_TRUE(exchange->ok());
    }

    std::vector<std::string> args() const {
        return {"--ntp", "localhost:" + std::to_string(ntp->port()), "--nts", "--nts-port",
                std::to_string(exchange->port()), "--nts-ca", ca.cert};
    }

    std::string host() const { return "localhost:" + std::to_string(ntp->port()); }

    // A kronlog.nts of an exchange the server has forgotten: its cookies are answered NTSN.
    void keep_stale_session() {
        std::string cookie;
        for (const std::uint8_t b : test::test_cookie(0)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            cookie += two;
        }
        const std::string key(64, '0');
        write_file(work_path("kronlog.nts"), "kronlog-nts 1\nke localhost " +
                                                 std::to_string(exchange->port()) +
                                                 "\nntp localhost " + std::to_string(ntp->port()) +
                                                 "\nc2s " + key + "\ns2c " + key + "\ncookie " +
                                                 cookie + "\n");
        ASSERT_EQ(::chmod(work_path("kronlog.nts").c_str(), 0600), 0);
    }

    test::nts_keys_held keys;
    std::unique_ptr<test::ntp_responder> ntp;
    std::unique_ptr<test::nts_ke_responder> exchange;
};

TEST_F(nts_responder_test, authenticated_replies_are_measured) {
    serve(test::nts_reply::good);
    ASSERT_EQ(run({"--mark"}), 0) << err;
    ASSERT_EQ(run(args()), 0) << err;
    EXPECT_EQ(exchange->exchanges(), 1);
    EXPECT_NE(split_lines(log()).back().find(" auth=nts"), std::string::npos) << log();
}

// A reply that is not the server's own answer to the request is refused as what it is, and
// with no valid reply nothing is logged.
TEST_F(nts_responder_test, a_reply_not_authenticated_as_the_answer_is_refused) {
    struct refusal {
        test::nts_reply how;
        const char* says;
    };
    const refusal cases[] = {
        {test::nts_reply::flipped, "an answer not from the server: its NTS authenticator does not verify"},
        {test::nts_reply::no_auth, "an answer not from the server: no NTS authenticator"},
        {test::nts_reply::foreign_uid, "an answer not from the server: not to this request"},
    };
    ASSERT_EQ(run({"--mark"}), 0) << err;
    const std::string before = log();
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.says);
        serve(c.how);
        EXPECT_EQ(run(args()), 1);
        EXPECT_EQ(err, "kronlog: " + host() + ": " + c.says + ".\n");
        EXPECT_EQ(log(), before);
    }
}

// An authenticated reply sent again in answer to later requests counts once: the measurement
// holds the one reply that answered its own request.
TEST_F(nts_responder_test, a_reply_replayed_to_later_requests_counts_once) {
    serve(test::nts_reply::replayed);
    ASSERT_EQ(run({"--mark"}), 0) << err;
    ASSERT_EQ(run(args()), 0) << err;
    EXPECT_NE(out.find(" (1 of 8 replies)."), std::string::npos) << out;
}

// NTSN says the server has forgotten the cookies: one new key exchange, and then measured; a
// server that answers NTSN to the new cookies too is not asked again.
TEST_F(nts_responder_test, a_nak_brings_one_new_key_exchange) {
    ASSERT_EQ(run({"--mark"}), 0) << err;
    serve(test::nts_reply::good);
    keep_stale_session();
    EXPECT_EQ(run(args()), 0) << err;
    EXPECT_EQ(exchange->exchanges(), 1);

    serve(test::nts_reply::nak);
    keep_stale_session();
    const std::string before = log();
    EXPECT_EQ(run(args()), 1);
    EXPECT_EQ(err, "kronlog: " + host() + ": NTS NAK: the server takes the cookies no more.\n");
    EXPECT_EQ(exchange->exchanges(), 1);
    EXPECT_EQ(log(), before);
}

TEST_F(nts_responder_test, a_key_exchange_that_fails_is_refused_with_its_reason) {
    struct refusal {
        test::ke_answer answer;
        const char* says;
    };
    const refusal cases[] = {
        {test::ke_answer::error, "NTS key exchange: the server sent error 1"},
        {test::ke_answer::only_unknown_aead,
         "NTS key exchange: no AEAD algorithm in common (AES-SIV-CMAC-256 asked)"},
        // A GnuTLS server of TLS 1.2 alone ends the handshake with handshake_failure (others say
        // protocol_version, which is told as no TLS 1.3): the line gives the server's word.
        {test::ke_answer::tls12_only,
         "NTS key exchange: TLS failed: the server's alert: Handshake failed"},
        {test::ke_answer::no_alpn, "NTS key exchange: the server does not speak NTS (no ntske/1)"},
    };
    ASSERT_EQ(run({"--mark"}), 0) << err;
    const std::string before = log();
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.says);
        serve(test::nts_reply::good, c.answer);
        EXPECT_EQ(run(args()), 1);
        EXPECT_EQ(err, "kronlog: " + host() + ": " + c.says + ".\n");
        EXPECT_EQ(log(), before);
    }
}

}  // namespace
}  // namespace kronlog::e2e
