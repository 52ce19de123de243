#pragma once

#include <filesystem>
#include <string>

namespace merivane::auth::testing {

// A self-signed certificate for 127.0.0.1 (subjectAltName IP), made once per test process in a
// private temporary folder, and exported as SSL_CERT_FILE so the program's HTTP client trusts it.
struct TestCertificate {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
};
const TestCertificate& test_certificate();

} // namespace merivane::auth::testing
