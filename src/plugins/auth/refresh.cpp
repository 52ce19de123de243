#include "plugins/auth/text.hpp"
#include "plugins/auth/refresh.hpp"

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/logout.hpp"
#include "plugins/auth/oidc/tokens.hpp"
#include "plugins/auth/token_store.hpp"
#include "plugins/auth/userinfo.hpp"
#include "support/log.hpp"

namespace merivane::auth {

namespace {

constexpr std::int64_t kExpiryMargin = 30;

std::uint64_t current_generation(const AuthState& state) {
    return state.with_fields([](AuthFields& f) { return f.generation; });
}

std::unexpected<Error> session_changed() { return fail(std::string(kSessionChangedDuringRefresh)); }

// A failure of work that was overtaken by a newer session change is dropped.
Error stale_failure_rule(const AuthState& state, std::uint64_t expected, Error failure) {
    if (current_generation(state) != expected) return Error(std::string(kSessionChangedDuringRefresh));
    return failure;
}

Result<TokenData> refresh_grant(AuthState& state, const TokenData& tokens) {
    auto config = TRY(auth_config_snapshot(state));
    if (!tokens.refresh_token || is_blank(*tokens.refresh_token)) return auth_fail(AuthErrorKind::InvalidSession, "Refresh token is missing");
    const auto& subject_field = tokens.id_token_sub ? tokens.id_token_sub : tokens.user_id;
    if (!subject_field || is_blank(*subject_field)) return auth_fail(AuthErrorKind::InvalidSession, "Stored token owner is missing");
    const std::string subject = *subject_field;
    auto client = TRY(build_oidc_client(config, std::nullopt, false));
    if (!client.provider.token_endpoint) return auth_fail(AuthErrorKind::Fatal, "OIDC token endpoint is not configured");
    auto response = TRY(request_token(config, client, {{"grant_type", "refresh_token"}, {"refresh_token", *tokens.refresh_token}}));
    auto verified = verify_refreshed_id_token(client, response, subject, tokens);
    if (!verified && verified.error().has_mark(jose::kNoMatchingKeyMark)) {
        auto fresh = TRY(build_oidc_client(config, std::nullopt, true));
        verified = verify_refreshed_id_token(fresh, response, subject, tokens);
    }
    if (!verified) return std::unexpected(std::move(verified).error());
    TokenData refreshed;
    refreshed.access_token = response.access_token;
    refreshed.refresh_token = response.refresh_token ? response.refresh_token : tokens.refresh_token;
    refreshed.expires_at = token_expires_at(response.expires_in);
    refreshed.user_id = subject;
    refreshed.id_token_sub = subject;
    refreshed.id_token_nonce = tokens.id_token_nonce;
    refreshed.email = tokens.email;
    return refreshed;
}

} // namespace

std::optional<AuthActivation> activate_session_if_unchanged(AuthState& state, std::uint64_t expected, std::optional<TokenData> tokens,
                                                            AuthSession session) {
    auto guard = state.session_lock().lock();
    return state.with_fields([&](AuthFields& f) -> std::optional<AuthActivation> {
        if (f.generation != expected) return std::nullopt;
        return auth_activate_session(f, std::move(tokens), std::move(session), std::move(guard));
    });
}

Result<AuthActivation> clear_session_if_unchanged(AuthState& state, std::uint64_t expected) {
    auto activation = activate_session_if_unchanged(state, expected, std::nullopt, unauthenticated_session());
    if (!activation) return fail(std::string(kSessionChangedDuringInit));
    return std::move(*activation);
}

Result<AuthActivation> auth_refresh_tokens(AuthState& state, std::uint64_t expected, const TokenData& tokens) {
    if (current_generation(state) != expected) return session_changed();
    if (!token_expires_within(tokens, kExpiryMargin)) {
        auto confirmed = fetch_userinfo(state, tokens);
        if (!confirmed) return std::unexpected(stale_failure_rule(state, expected, std::move(confirmed).error()));
        auto activation = activate_session_if_unchanged(state, expected, std::move(confirmed->tokens), std::move(confirmed->session));
        if (!activation) return session_changed();
        return std::move(*activation);
    }
    if (auto config = auth_config_snapshot(state); !config) return std::unexpected(std::move(config).error());
    auto refreshed = refresh_grant(state, tokens);
    if (!refreshed) return std::unexpected(stale_failure_rule(state, expected, std::move(refreshed).error()));
    auto confirmed = fetch_userinfo(state, *refreshed);
    if (!confirmed) return std::unexpected(stale_failure_rule(state, expected, std::move(confirmed).error()));

    auto session_guard = state.session_lock().lock();
    auto store_guard = state.token_store_lock().lock();
    if (current_generation(state) != expected) return session_changed();
    auto saved = run_token_store_task("save refreshed tokens", [&] {
        return token_store_save(state.environment().credential_store(), state.logout_marker_path(), confirmed->tokens);
    });
    if (!saved) return std::unexpected(std::move(saved).error());
    return state.with_fields([&](AuthFields& f) {
        return auth_activate_session(f, std::move(confirmed->tokens), std::move(confirmed->session), std::move(session_guard));
    });
}

Result<AuthActivation> refresh_auth_session(AuthState& state) {
    auto refresh_guard = state.refresh_lock().lock();
    auto snapshot = TRY(auth_token_snapshot(state));
    auto refreshed = auth_refresh_tokens(state, snapshot.generation, snapshot.tokens);
    refresh_guard.release();
    if (refreshed) return refreshed;
    if (!has_auth_kind(refreshed.error(), AuthErrorKind::InvalidSession)) return refreshed;
    log::warn("[auth] refresh invalidated the session: {}", refreshed.error());
    auto cleared = deactivate_invalid_session(state, snapshot.generation);
    if (!cleared) return session_changed();
    return std::move(*cleared);
}

} // namespace merivane::auth
