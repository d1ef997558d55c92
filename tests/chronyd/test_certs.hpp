// Certificates for the NTS tests, made with certtool in a scratch directory: an authority, and
// server certificates it signs for a name, valid now or expired.
#pragma once

#include <string>

namespace kronlog::test {

struct test_certificate {
    std::string cert;   // PEM file
    std::string key;    // PEM file
    std::string error;  // why it could not be made; empty when it was
};

// An authority named name in dir: its certificate is the .cert to trust.
test_certificate make_authority(const std::string& dir, const std::string& name);

// A server certificate for dns_name, signed by ca, valid from yesterday
// to tomorrow, or expired since 2020.
test_certificate make_server_certificate(const std::string& dir, const std::string& name,
                                         const test_certificate& ca, const std::string& dns_name,
                                         bool expired = false);

}  // namespace kronlog::test
