#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/auth/oidc/jose.hpp"
#include "plugins/auth/oidc/provider.hpp"
#include "plugins/auth/token_data.hpp"

// Token endpoint requests and the checks of the ID tokens they return.
namespace merivane::auth {

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> id_token;
};

// POSTs the grant to the token endpoint with the client id (a public client). Failures:
// Fatal "OIDC token endpoint is not configured", or "OIDC token request failed" classified by
// `request_oidc_token`. Blocking.
Result<TokenResponse> request_token(const AuthConfig& config, const OidcClient& client,
                                    std::vector<std::pair<std::string, std::string>> grant);

// A failed token request, how it was answered.
struct TokenRequestFailure {
    enum class What { Transport, OAuthError, Unreadable } what = What::Unreadable;
    std::optional<std::string> oauth_error; // the "error" code of an error response
    Error cause;
};
Error request_oidc_token(TokenRequestFailure failure);

// The subject of the response's ID token after the authorization-code checks (signature, issuer,
// audience, expiry, nonce equal to `expected_nonce`, at_hash).
Result<std::string> verify_id_token(const OidcClient& client, const TokenResponse& response, const std::string& expected_nonce);
// A response without ID token passes; otherwise the checks above with the refresh nonce rule
// and the subject equal to `expected_subject`.
Result<> verify_refreshed_id_token(const OidcClient& client, const TokenResponse& response, const std::string& expected_subject,
                                   const TokenData& stored);
Result<> verify_access_token_hash(const jose::Jwt& token, const OidcClient& client, const std::string& access_token);

} // namespace merivane::auth
