/*
 * Handles the two ends of a session: asking the provider to revoke a refresh token, and clearing
 * an invalid session from memory and from the token store. Revocation works from a configuration
 * and token passed in and touches no AuthState, so it can run after the local session is gone.
 * Deactivation takes the session lock, then the token store lock, and returns with the session
 * lock still held inside the AuthActivation.
 */
#include "plugins/auth/logout.hpp"

#include <fmt/format.h>

#include "plugins/auth/oidc/provider.hpp"
#include "plugins/auth/token_store.hpp"
#include "plugins/auth/url.hpp"
#include "support/log.hpp"

namespace merivane::auth {

namespace {

Result<> revoke(const AuthConfig& config, const std::string& refresh_token) {
    auto provider = TRY(discover_oidc_provider(config, false));
    if (!provider.revocation_endpoint) return fail("OIDC revocation endpoint is not configured");
    auto endpoint = parse_url(*provider.revocation_endpoint);
    // Checked before the request is built, because its body carries the refresh token. A URL that
    // cannot be parsed gives the same error as one with another scheme.
    if (!endpoint || endpoint->scheme != "https")
        return fail(Error::wrap("failed to build OAuth token revocation request", Error("scheme of revocation endpoint URL must be HTTPS")));
    http::Request request;
    request.method = "POST";
    request.url = *provider.revocation_endpoint;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_body({{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", config.client_id}});
    auto response = config.http_client->send(std::move(request));
    if (!response) return fail(Error::wrap("failed to revoke OAuth refresh token", http_failure_error(response.error())));
    if (response->status < 200 || response->status > 299)
        return fail(Error::wrap("failed to revoke OAuth refresh token", Error(fmt::format("server returned HTTP status {}", response->status))));
    return {};
}

} // namespace

void revoke_refresh_token(const AuthConfig& config, const std::string& refresh_token) {
    if (auto revoked = revoke(config, refresh_token); !revoked)
        log::warn("[auth] token revocation failed after local logout: {}", revoked.error());
}

// The caller passes the generation it judged invalid. If a newer session has replaced it, say 4
// expected and 5 found, nothing is changed.
std::optional<AuthActivation> deactivate_invalid_session(AuthState& state, std::uint64_t expected) {
    auto session_guard = state.session_lock().lock();
    auto store_guard = state.token_store_lock().lock();
    auto cleared = state.with_fields([&](AuthFields& f) -> std::optional<std::pair<AuthSession, std::uint64_t>> {
        if (f.generation != expected) return std::nullopt;
        // A login in progress goes with the session; one that is still starting then finds the
        // slot empty and fails as cancelled.
        f.login_slot = LoginSlot{};
        auto session = auth_state_set_session(f, std::nullopt, unauthenticated_session());
        // Read after the session is set, so the number belongs to the cleared session.
        return std::pair{std::move(session), f.generation};
    });
    if (!cleared) return std::nullopt;
    auto persisted = run_token_store_task("deactivate invalid session", [&] {
        return token_store_persist_logout(state.environment().credential_store(), state.logout_marker_path());
    });
    // Memory is already signed out at this point, so a store failure is logged and the caller
    // still gets its activation.
    if (!persisted) log::error("[auth] failed to durably deactivate invalid credentials: {}", persisted.error());
    // The store lock is no longer needed, while the session lock moves to the caller and lasts as
    // long as the activation holds it.
    store_guard.release();
    return AuthActivation{std::move(cleared->first), std::move(session_guard), cleared->second};
}

} // namespace merivane::auth
