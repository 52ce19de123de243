#pragma once

#include <memory>
#include <string>

#include "support/json.hpp"

namespace merivane::auth::testing {

// A signing key of the test provider: RS256, PS256 or ES256, with its public JWK.
class SigningKey {
public:
    SigningKey(std::string alg, std::string kid);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    const std::string& alg() const { return alg_; }
    const std::string& kid() const { return kid_; }
    Json public_jwk() const;
    // A compact JWS of `claims` with {"alg", "kid", "typ": "JWT"}.
    std::string sign(const Json& claims) const;

private:
    std::string alg_;
    std::string kid_;
    void* key_ = nullptr; // EVP_PKEY
};

// base64url(left half of the algorithm's digest of the access token).
std::string at_hash(const std::string& alg, const std::string& access_token);

} // namespace merivane::auth::testing
