/*
 * Makes keys and certificates by running certtool through the shell in a directory the caller
 * supplies. Each maker writes a template, generates a private key, then builds the certificate
 * from both, going on only while the step before succeeded. A failed write or command ends up in
 * the error field of the result. The authority has to be made first, as its key and certificate
 * files are read when a server certificate is signed.
 */
#include "test_certs.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace kronlog::test {

namespace {

// Runs a certtool command, its output kept in dir/certtool.log; empty, or why it failed.
std::string certtool(const std::string& dir, const std::string& args) {
    const std::string log = dir + "/certtool.log";
    // The log is appended to, so the text of a failure also holds the output of earlier commands
    // run in the same dir.
    const std::string command = "certtool " + args + " >>'" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return "certtool " + args + " failed:\n" + text;
    }
    return {};
}

// From yesterday to tomorrow, so that a client whose clock a test moves by seconds or hours
// still finds the certificate valid.
std::string valid_around_now() {
    const auto at = [](std::time_t t) {
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(text);
    };
    const std::time_t now = std::time(nullptr);
    return "activation_date = \"" + at(now - 86400) + "\"\nexpiration_date = \"" +
           at(now + 86400) + "\"\n";
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

test_certificate make_authority(const std::string& dir, const std::string& name) {
    test_certificate c{dir + "/" + name + ".pem", dir + "/" + name + ".key", {}};
    const std::string tmpl = dir + "/" + name + ".tmpl";
    // The ca and cert_signing_key lines let this certificate vouch for others; without them a
    // client would reject the chain.
    if (!write(tmpl, "cn = \"" + name + "\"\nca\ncert_signing_key\n" + valid_around_now())) {
        c.error = "cannot write " + tmpl;
        return c;
    }
    c.error = certtool(dir, "--generate-privkey --key-type=ecdsa --outfile '" + c.key + "'");
    if (c.error.empty())
        c.error = certtool(dir, "--generate-self-signed --load-privkey '" + c.key +
                                    "' --template '" + tmpl + "' --outfile '" + c.cert + "'");
    return c;
}

// Only the paths in ca are used, so its files must exist by now. Two certificates with the same
// name in one dir would share their files, whatever their dns_name.
test_certificate make_server_certificate(const std::string& dir, const std::string& name,
                                         const test_certificate& ca, const std::string& dns_name,
                                         bool expired) {
    test_certificate c{dir + "/" + name + ".pem", dir + "/" + name + ".key", {}};
    const std::string tmpl = dir + "/" + name + ".tmpl";
    std::string text = "cn = \"" + dns_name + "\"\ndns_name = \"" + dns_name +
                       "\"\ntls_www_server\nsigning_key\nencryption_key\n";
    // The expired range is one whole day in the past, and all else stays the same, so only the
    // dates can make a client refuse it.
    text += expired ? "activation_date = \"2020-01-01 00:00:00\"\n"
                      "expiration_date = \"2020-01-02 00:00:00\"\n"
                    : valid_around_now();
    if (!write(tmpl, text)) {
        c.error = "cannot write " + tmpl;
        return c;
    }
    c.error = certtool(dir, "--generate-privkey --key-type=ecdsa --outfile '" + c.key + "'");
    if (c.error.empty())
        c.error = certtool(dir, "--generate-certificate --load-privkey '" + c.key +
                                    "' --load-ca-certificate '" + ca.cert +
                                    "' --load-ca-privkey '" + ca.key + "' --template '" + tmpl +
                                    "' --outfile '" + c.cert + "'");
    return c;
}

}  // namespace kronlog::test
