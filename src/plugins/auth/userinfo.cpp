#include "plugins/auth/text.hpp"
#include "plugins/auth/userinfo.hpp"

#include <fmt/format.h>

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/oidc/provider.hpp"
#include "support/log.hpp"
#include "support/json/peer_json.hpp"

namespace merivane::auth {

namespace {

Result<Json> request_userinfo(const AuthConfig& config, const OidcClient& client, const TokenData& tokens, const std::string& subject) {
    if (!client.provider.userinfo_endpoint) return auth_fail(AuthErrorKind::Fatal, "OIDC userinfo endpoint is not configured");
    http::Request request;
    request.url = *client.provider.userinfo_endpoint;
    request.headers = {{"Authorization", "Bearer " + tokens.access_token}, {"Accept", "application/json"}};
    auto response = config.http_client->send(std::move(request));
    constexpr const char* kFailed = "failed to fetch OIDC userinfo";
    if (!response) return auth_fail(AuthErrorKind::Transient, kFailed, http_failure_error(response.error()));
    if (response->status != 200) {
        auto kind = transient_http_status(response->status)                       ? AuthErrorKind::Transient
                    : (response->status == 401 || response->status == 403) ? AuthErrorKind::InvalidSession
                                                                                   : AuthErrorKind::Fatal;
        return auth_fail(kind, kFailed, Error(fmt::format("server returned HTTP status {}", response->status)));
    }
    auto json = wire::parse_peer_json_or_discarded(response->body);
    if (json.is_discarded() || !json.is_object()) return auth_fail(AuthErrorKind::Fatal, kFailed, Error("failed to parse user info response"));
    if (!json.contains("sub") || !json["sub"].is_string() || json["sub"].get<std::string>() != subject)
        return auth_fail(AuthErrorKind::InvalidSession, kFailed, Error("user info subject does not match the token owner"));
    return json;
}

} // namespace

Result<ConfirmedSession> fetch_userinfo(const AuthState& state, const TokenData& tokens) {
    auto owner = TRY(token_owner_id(tokens));
    auto config = TRY(auth_config_snapshot(state));
    auto answer = [&]() -> Result<Json> {
        auto client = TRY(build_oidc_client(config, std::nullopt, false));
        return request_userinfo(config, client, tokens, owner);
    }();
    if (!answer) {
        if (!has_auth_kind(answer.error(), AuthErrorKind::Transient)) return std::unexpected(std::move(answer).error());
        log::warn("[auth] userinfo is unavailable; using auth-offline: {}", answer.error());
        auto offline_owner = TRY(token_owner_id(tokens));
        return ConfirmedSession{tokens, AuthSession{AuthSessionStatus::AuthOffline, offline_owner, tokens.email}};
    }
    std::optional<std::string> email;
    if (answer->contains("email") && (*answer)["email"].is_string()) {
        auto text = trimmed((*answer)["email"].get<std::string>());
        if (!text.empty()) email = std::move(text);
    }
    TokenData confirmed = tokens;
    confirmed.email = email;
    return ConfirmedSession{std::move(confirmed), AuthSession{AuthSessionStatus::Authenticated, owner, email}};
}

} // namespace merivane::auth
