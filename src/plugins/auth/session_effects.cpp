#include "plugins/auth/session_effects.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/auth/side_effect_entries.hpp"
#include "plugins/auth/token_store.hpp"
#include "support/log.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth/auth_records.hpp"

namespace merivane::auth {

namespace {

// The reactions after the database step, in their order.
void follow_session(const AuthState& auth, const AuthSession& session) {
    auth.environment().on_sync_session(session);
    if (!auth.app()) return;
    auth.environment().on_cloud_sync_session(session);
    auth.environment().on_signed_in(session.status);
    (void)commands::emit<types::events::AuthSessionChangedEvent>(*auth.app(), session);
}

Result<> claim_database(const AuthState& auth, const std::string& user_id) {
    return auth.environment().claim_local_data(user_id);
}

} // namespace

Result<AuthSession> apply_auth_session_side_effects(AuthState& auth, AuthActivation activation) {
    const AuthSession session = activation.session;
    if (auth.app()) canvas_clipboard_set_owner_entry(*auth.app(), session.user_id);
    if (session.user_id && session.status != AuthSessionStatus::Unauthenticated) {
        auto claimed = claim_database(auth, *session.user_id);
        if (!claimed) {
            auto store_guard = auth.token_store_lock().lock();
            auto cleared = auth.with_fields([&](AuthFields& f) -> std::pair<AuthSession, bool> {
                if (f.generation != activation.generation) return {AuthSession{f.status, f.user_id, f.email}, false};
                f.login_slot = LoginSlot{};
                return {auth_state_set_session(f, std::nullopt, unauthenticated_session()), true};
            });
            if (cleared.second) {
                auto persisted = run_token_store_task("deactivate after session side-effect failure", [&] {
                    return token_store_persist_logout(auth.environment().credential_store(), auth.logout_marker_path());
                });
                if (!persisted) log::error("[auth] failed to durably deactivate inconsistent session: {}", persisted.error());
            }
            store_guard.release();
            if (auth.app()) canvas_clipboard_set_owner_entry(*auth.app(), cleared.first.user_id);
            follow_session(auth, cleared.first);
            return fail(Error::wrap("failed to apply auth session side effects", std::move(claimed).error()));
        }
    }
    follow_session(auth, session);
    return session;
}

} // namespace merivane::auth
