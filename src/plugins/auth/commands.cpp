#include "plugins/auth/commands.hpp"

#include "commands/command_wrapper.hpp"
#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/auth_rows.hpp"
#include "plugins/auth/auth_tasks.hpp"
#include "plugins/auth/login.hpp"
#include "plugins/auth/logout.hpp"
#include "plugins/auth/refresh.hpp"
#include "plugins/auth/session_effects.hpp"
#include "plugins/auth/token_store.hpp"
#include "plugins/auth/userinfo.hpp"
#include "support/log.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_records.hpp"

namespace merivane::auth {

using commands::CommandContext;
using commands::CommandResult;

namespace {

constexpr std::int64_t kStartupMargin = 30;

Result<AuthActivation> settle(std::optional<AuthActivation> activation) {
    if (!activation) return fail(std::string(kSessionChangedDuringInit));
    return std::move(*activation);
}

// Steps 2 to 8 of the start: the activation to apply.
Result<AuthActivation> restore_session(AuthState& state) {
    const auto g0 = state.with_fields([](AuthFields& f) { return f.generation; });
    auto loaded = [&] {
        auto guard = state.token_store_lock().lock();
        return run_token_store_task("load", [&] {
            return token_store_load(state.environment().credential_store(), state.logout_marker_path());
        });
    }();
    if (!loaded) {
        auto error = Error::wrap("failed to load active auth tokens", std::move(loaded).error());
        if (!has_auth_kind(error, AuthErrorKind::CredentialStoreUnavailable)) return fail(std::move(error));
        log::warn("[auth] credential store is unavailable; starting unauthenticated: {}", error);
        return clear_session_if_unchanged(state, g0);
    }
    if (!*loaded) return clear_session_if_unchanged(state, g0);
    const TokenData& stored = **loaded;

    if (token_expires_within(stored, kStartupMargin)) {
        auto refresh_guard = state.refresh_lock().lock();
        auto refreshed = auth_refresh_tokens(state, g0, stored);
        refresh_guard.release();
        if (refreshed) return refreshed;
        const auto& error = refreshed.error();
        switch (auth_error_kind(error).value_or(AuthErrorKind::Fatal)) {
        case AuthErrorKind::CredentialStoreUnavailable:
            log::warn("[auth] credential store is unavailable; starting unauthenticated: {}", error);
            return clear_session_if_unchanged(state, g0);
        case AuthErrorKind::Transient: {
            auto offline = TRY(auth_session_from_tokens(stored));
            return settle(activate_session_if_unchanged(state, g0, stored, std::move(offline)));
        }
        case AuthErrorKind::InvalidSession:
            log::warn("[auth] stored token refresh failed, clearing tokens: {}", error);
            return settle(deactivate_invalid_session(state, g0));
        case AuthErrorKind::Fatal: break;
        }
        return refreshed;
    }
    auto confirmed = fetch_userinfo(state, stored);
    if (confirmed) return settle(activate_session_if_unchanged(state, g0, std::move(confirmed->tokens), std::move(confirmed->session)));
    if (!has_auth_kind(confirmed.error(), AuthErrorKind::InvalidSession)) return std::unexpected(std::move(confirmed).error());
    log::warn("[auth] stored token validation failed, clearing tokens: {}", confirmed.error());
    return settle(deactivate_invalid_session(state, g0));
}

} // namespace

CommandResult<types::AuthCommandOutput> session_output(Result<AuthSession> session) {
    if (!session) return fail(std::move(session).error());
    return types::AuthCommandOutput{std::move(*session)};
}

Result<AuthSession> auth_init(AuthState& state) {
    TRY(auth_config(state));
    auto activation = TRY(restore_session(state));
    return apply_auth_session_side_effects(state, std::move(activation));
}

Result<AuthSession> auth_refresh(AuthState& state) {
    auto activation = TRY(refresh_auth_session(state));
    return apply_auth_session_side_effects(state, std::move(activation));
}

Result<AuthSession> auth_logout(AuthState& state) {
    if (auto taken = take_login_slot(state)) cancel_pending_login(state, *taken);
    auto session_guard = state.session_lock().lock();
    auto store_guard = state.token_store_lock().lock();
    struct Cleared {
        std::optional<AuthConfig> config;
        std::optional<std::string> refresh_token;
        AuthSession session;
        std::uint64_t generation = 0;
    };
    auto cleared = state.with_fields([](AuthFields& f) {
        Cleared out;
        out.config = f.config;
        if (f.tokens) out.refresh_token = f.tokens->refresh_token;
        f.login_slot = LoginSlot{};
        out.session = auth_state_set_session(f, std::nullopt, unauthenticated_session());
        out.generation = f.generation;
        return out;
    });
    auto persisted = run_token_store_task("logout", [&] {
        return token_store_persist_logout(state.environment().credential_store(), state.logout_marker_path());
    });
    if (!persisted) log::error("[auth] logout is not durable: {}", persisted.error());
    store_guard.release();
    auto applied = apply_auth_session_side_effects(state, AuthActivation{cleared.session, std::move(session_guard), cleared.generation});
    if (cleared.config && cleared.refresh_token) {
        spawn_auth_task(state, [config = std::move(*cleared.config), token = std::move(*cleared.refresh_token)] {
            revoke_refresh_token(config, token);
        });
    }
    return applied;
}

void register_commands(commands::CommandRegistry& registry) {
    namespace rows = commands::rows;
    registry.add_state<AuthState>();
    registry.add(rows::auth_get_session, [](const CommandContext&, const AuthState& state) -> CommandResult<types::AuthCommandOutput> {
        return types::AuthCommandOutput{auth_get_session(state)};
    });
    registry.add(rows::auth_cancel_login,
                 [](const CommandContext&, AuthState& state, types::args::AuthCancelLoginInput input) -> CommandResult<types::AuthCommandOutput> {
                     return types::AuthCommandOutput{auth_cancel_login(state, input.login_id)};
                 });
    registry.add(rows::auth_start_login, [](const CommandContext&, AuthState& state) -> CommandResult<types::AuthStartLoginOutput> {
        auto started = auth_start_login(state);
        if (!started) return fail(std::move(started).error());
        return types::AuthStartLoginOutput{std::move(started->authorize_url), std::move(started->login_id)};
    });
}

} // namespace merivane::auth
