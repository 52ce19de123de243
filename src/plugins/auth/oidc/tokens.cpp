#include "plugins/auth/oidc/tokens.hpp"

#include <fmt/format.h>

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/url.hpp"
#include "support/json/peer_json.hpp"

namespace merivane::auth {

namespace {

// Seconds a token's expiry may lie in the past (clocks of the provider and this machine differ).
constexpr std::int64_t kClockSkew = 60;

enum class NonceRule { Required, RefreshWithStored, RefreshWithout };

Result<std::string> text_claim(const Json& claims, const char* key) {
    if (!claims.contains(key) || !claims[key].is_string()) return fail(fmt::format("missing {} claim", key));
    return claims[key].get<std::string>();
}

Result<> check_claims(const OidcClient& client, const Json& claims, NonceRule rule, const std::optional<std::string>& nonce) {
    if (TRY(text_claim(claims, "iss")) != client.provider.issuer) return fail("issuer mismatch");
    if (!claims.contains("aud")) return fail("missing aud claim");
    const Json& aud = claims["aud"];
    bool audience_ok = false;
    std::size_t audiences = 0;
    if (aud.is_string()) {
        audience_ok = aud.get<std::string>() == client.client_id;
        audiences = 1;
    } else if (aud.is_array()) {
        for (const auto& a : aud) {
            ++audiences;
            if (a.is_string() && a.get<std::string>() == client.client_id) audience_ok = true;
        }
    }
    if (!audience_ok) return fail("audience mismatch");
    if (audiences > 1 && claims.contains("azp") && claims["azp"] != client.client_id) return fail("authorized party mismatch");
    if (!claims.contains("exp") || !claims["exp"].is_number()) return fail("missing exp claim");
    if (claims["exp"].get<double>() + static_cast<double>(kClockSkew) <= static_cast<double>(unix_now())) return fail("ID token expired");
    if (!claims.contains("sub") || !claims["sub"].is_string()) return fail("missing sub claim");
    bool has_nonce = claims.contains("nonce");
    switch (rule) {
    case NonceRule::Required:
        if (!has_nonce) return fail("missing nonce claim");
        if (!claims["nonce"].is_string() || claims["nonce"].get<std::string>() != *nonce) return fail("nonce mismatch");
        break;
    case NonceRule::RefreshWithStored:
        if (has_nonce && (!claims["nonce"].is_string() || claims["nonce"].get<std::string>() != *nonce)) return fail("nonce mismatch");
        break;
    case NonceRule::RefreshWithout:
        if (has_nonce) return fail("refresh ID token contains an unverifiable nonce");
        break;
    }
    return {};
}

Result<jose::Jwt> verified_token(const OidcClient& client, const std::string& id_token, NonceRule rule,
                                 const std::optional<std::string>& nonce) {
    auto jwt = TRY(jose::parse_jwt(id_token));
    TRY(jose::verify_jwt_signature(jwt, client.provider.jwks, client.provider.id_token_signing_algs));
    TRY(check_claims(client, jwt.claims, rule, nonce));
    return jwt;
}

Result<TokenResponse> read_token_response(const std::string& body) {
    auto json = wire::parse_peer_json_or_discarded(body);
    if (json.is_discarded() || !json.is_object()) return fail("failed to parse token response");
    TokenResponse out;
    if (!json.contains("access_token") || !json["access_token"].is_string()) return fail("token response has no access_token");
    out.access_token = json["access_token"].get<std::string>();
    if (!json.contains("token_type") || !json["token_type"].is_string()) return fail("token response has no token_type");
    if (json.contains("refresh_token") && json["refresh_token"].is_string()) out.refresh_token = json["refresh_token"].get<std::string>();
    if (json.contains("expires_in") && json["expires_in"].is_number_integer()) out.expires_in = json["expires_in"].get<std::int64_t>();
    if (json.contains("id_token") && json["id_token"].is_string()) out.id_token = json["id_token"].get<std::string>();
    return out;
}

} // namespace

Error request_oidc_token(TokenRequestFailure failure) {
    AuthErrorKind kind = AuthErrorKind::Fatal;
    if (failure.what == TokenRequestFailure::What::Transport) kind = AuthErrorKind::Transient;
    if (failure.what == TokenRequestFailure::What::OAuthError && failure.oauth_error) {
        if (*failure.oauth_error == "invalid_grant") kind = AuthErrorKind::InvalidSession;
        else if (*failure.oauth_error == "server_error" || *failure.oauth_error == "temporarily_unavailable") kind = AuthErrorKind::Transient;
    }
    return auth_error(kind, Error::wrap("OIDC token request failed", std::move(failure.cause)));
}

Result<TokenResponse> request_token(const AuthConfig& config, const OidcClient& client,
                                    std::vector<std::pair<std::string, std::string>> grant) {
    if (!client.provider.token_endpoint)
        return auth_fail(AuthErrorKind::Fatal, "OIDC token endpoint is not configured", Error("no token endpoint in the provider metadata"));
    grant.emplace_back("client_id", client.client_id);
    http::Request request;
    request.method = "POST";
    request.url = *client.provider.token_endpoint;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form_body(grant);
    auto response = config.http_client->send(std::move(request));
    using What = TokenRequestFailure::What;
    if (!response) return std::unexpected(request_oidc_token({What::Transport, std::nullopt, http_failure_error(response.error())}));
    if (response->status != 200) {
        auto json = wire::parse_peer_json_or_discarded(response->body);
        if (!json.is_discarded() && json.is_object() && json.contains("error") && json["error"].is_string()) {
            auto code = json["error"].get<std::string>();
            auto cause = Error(fmt::format("server returned error response: HTTP status {}, error {}", response->status, code));
            return std::unexpected(request_oidc_token({What::OAuthError, code, std::move(cause)}));
        }
        return std::unexpected(request_oidc_token(
            {What::Unreadable, std::nullopt, Error(fmt::format("server returned an unreadable response: HTTP status {}", response->status))}));
    }
    auto parsed = read_token_response(response->body);
    if (!parsed) return std::unexpected(request_oidc_token({What::Unreadable, std::nullopt, std::move(parsed).error()}));
    return std::move(*parsed);
}

Result<std::string> verify_id_token(const OidcClient& client, const TokenResponse& response, const std::string& expected_nonce) {
    if (!response.id_token) return auth_fail(AuthErrorKind::InvalidSession, "OIDC provider did not return id_token");
    auto jwt = verified_token(client, *response.id_token, NonceRule::Required, expected_nonce);
    if (!jwt) return auth_fail(AuthErrorKind::InvalidSession, "failed to verify OIDC ID token", std::move(jwt).error());
    TRY(verify_access_token_hash(*jwt, client, response.access_token));
    return jwt->claims["sub"].get<std::string>();
}

Result<> verify_refreshed_id_token(const OidcClient& client, const TokenResponse& response, const std::string& expected_subject,
                                   const TokenData& stored) {
    if (!response.id_token) return {};
    auto rule = stored.id_token_nonce ? NonceRule::RefreshWithStored : NonceRule::RefreshWithout;
    auto jwt = verified_token(client, *response.id_token, rule, stored.id_token_nonce);
    if (!jwt) return auth_fail(AuthErrorKind::InvalidSession, "failed to verify refreshed OIDC ID token", std::move(jwt).error());
    if (jwt->claims["sub"].get<std::string>() != expected_subject)
        return auth_fail(AuthErrorKind::InvalidSession, "refreshed OIDC ID token subject mismatch");
    return verify_access_token_hash(*jwt, client, response.access_token);
}

Result<> verify_access_token_hash(const jose::Jwt& token, const OidcClient& client, const std::string& access_token) {
    if (!token.claims.contains("at_hash")) return {};
    if (!token.header.contains("alg") || !token.header["alg"].is_string())
        return auth_fail(AuthErrorKind::InvalidSession, "missing ID token signing algorithm", Error("the header names no algorithm"));
    auto alg = token.header["alg"].get<std::string>();
    if (auto key = jose::select_jwk(client.provider.jwks, token.header, alg); !key)
        return auth_fail(AuthErrorKind::InvalidSession, "missing ID token signing key", std::move(key).error());
    auto digest = jose::alg_digest(alg, access_token);
    if (!digest) return auth_fail(AuthErrorKind::InvalidSession, "failed to verify OIDC access token hash", std::move(digest).error());
    auto half = std::span(digest->data(), digest->size() / 2);
    if (!token.claims["at_hash"].is_string() || jose::base64url_encode(half) != token.claims["at_hash"].get<std::string>())
        return auth_fail(AuthErrorKind::InvalidSession, "OIDC access token hash mismatch");
    return {};
}

} // namespace merivane::auth
