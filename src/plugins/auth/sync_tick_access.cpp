#include "plugins/auth/sync_tick_access.hpp"

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/logout.hpp"
#include "plugins/auth/refresh.hpp"
#include "plugins/auth/session_effects.hpp"
#include "support/log.hpp"

namespace merivane::auth {
namespace {

using commands::ports::SyncAccess;
using commands::ports::SyncTickEnd;

constexpr const char* kTickRefreshDidNotRestore = "Sync auth refresh did not restore the current user";
constexpr const char* kTickRefreshedExpired = "Refreshed access token is already expired";
constexpr const char* kTickSyncAuthChanged = "Sync auth changed";

SyncTickEnd tick_aborted(Error error) { return {SyncTickEnd::Status::aborted, std::move(error)}; }
SyncTickEnd tick_terminal(Error error) { return {SyncTickEnd::Status::terminal_failure, std::move(error)}; }

SyncAccess tick_access_of(SyncAuthCredentials credentials) {
    return {std::move(credentials.access_token), std::move(credentials.user_id), credentials.generation};
}

std::uint64_t tick_auth_generation(const AuthState& state) {
    return state.with_fields([](const AuthFields& f) { return f.generation; });
}

} // namespace

SyncTickEnd sync_auth_check(AuthState& state, std::uint64_t generation, const Error& error) {
    if (has_auth_kind(error, AuthErrorKind::Transient)) {
        log::warn("[db-sync] sync auth unavailable: {}", error);
        auto session_guard = state.session_lock().lock();
        auto snapshot = state.with_fields([&](AuthFields& f) {
            return std::tuple{f.generation, f.status, f.tokens};
        });
        auto& [now, status, tokens] = snapshot;
        if (now != generation || status == AuthSessionStatus::AuthOffline) {
            session_guard.release();
            auto session = auth_get_session(state);
            state.environment().on_sync_session(session);
            return tick_aborted(error);
        }
        if (!tokens) return tick_terminal(Error("Auth tokens are missing"));
        auto offline = auth_session_from_tokens(*tokens);
        if (!offline) return tick_terminal(offline.error());
        auto activation = state.with_fields([&](AuthFields& f) {
            return auth_activate_session(f, tokens, *offline, std::move(session_guard));
        });
        auto applied = apply_auth_session_side_effects(state, std::move(activation));
        if (!applied) return tick_terminal(applied.error());
        return tick_aborted(error);
    }
    if (has_auth_kind(error, AuthErrorKind::InvalidSession)) {
        log::warn("[db-sync] sync auth session is invalid: {}", error);
        auto cleared = deactivate_invalid_session(state, generation);
        if (!cleared) return tick_aborted(Error(kTickSyncAuthChanged));
        auto applied = apply_auth_session_side_effects(state, std::move(*cleared));
        if (!applied) return tick_terminal(applied.error());
        return tick_aborted(error);
    }
    log::warn("[db-sync] sync auth failed: {}", error);
    return tick_terminal(error);
}

SyncTickAccessOutcome sync_tick_access(AuthState& state, const std::string& db_user_id) {
    const std::uint64_t generation = tick_auth_generation(state);
    auto credentials = sync_auth_credentials(state, db_user_id);
    if (!credentials) return sync_auth_check(state, generation, credentials.error());
    if (*credentials) return tick_access_of(std::move(**credentials));

    auto refreshed = refresh_auth_session(state);
    if (!refreshed) return sync_auth_check(state, generation, refreshed.error());
    auto session = apply_auth_session_side_effects(state, std::move(*refreshed));
    if (!session) return tick_terminal(session.error());
    if (session->status != AuthSessionStatus::Authenticated || session->user_id != db_user_id)
        return tick_aborted(Error(kTickRefreshDidNotRestore));
    auto again = sync_auth_credentials(state, db_user_id);
    if (!again) return tick_terminal(again.error());
    if (!*again) return tick_terminal(Error(kTickRefreshedExpired));
    return tick_access_of(std::move(**again));
}

} // namespace merivane::auth
