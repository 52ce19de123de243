#include "plugins/auth/side_effect_entries.hpp"

#include "plugins/auth/auth_state.hpp"
#include "support/log.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

namespace merivane::auth {

namespace {
const char* status_text(types::AuthSessionStatus status) {
    switch (status) {
    case types::AuthSessionStatus::Authenticated: return "authenticated";
    case types::AuthSessionStatus::AuthOffline: return "authOffline";
    case types::AuthSessionStatus::Unauthenticated: break;
    }
    return "unauthenticated";
}
} // namespace

void canvas_clipboard_set_owner_entry(const framework::AppHandle& app, const std::optional<std::string>& user_id) {
    auto port = app.state<types::CanvasClipboardOwnerPort>();
    if (!port || !port->set_owner) {
        log::debug("[auth] canvas clipboard owner change is not available in this build (owner {})", user_id ? "set" : "none");
        return;
    }
    port->set_owner(app, user_id);
}

// The application's environment sends the claim to the database worker (AuthEnvironment's
// claim_local_data); this entry serves a session state built without a database.
Result<> claim_local_data_for_user_entry(const std::string&) {
    log::debug("[auth] no database is attached to this session state; the local data keeps its owner");
    return {};
}

void ensure_sync_scheduler_started_entry(const types::AuthSession& session) {
    log::debug("[auth] sync scheduler is not available in this build (session {})", status_text(session.status));
}

void rclone_on_auth_session_changed_entry(const framework::AppHandle& app, const types::AuthSession& session) {
    auto auth = app.state<AuthState>();
    if (auth && auth->environment().rclone_session_changed) {
        auth->environment().rclone_session_changed(session);
        return;
    }
    log::debug("[auth] cloud folder sync is not available in this build (session {})", status_text(session.status));
}

void analytics_set_app_signed_in_entry(const framework::AppHandle&, types::AuthSessionStatus status) {
    log::debug("[auth] analytics signed-in flag is not available in this build (session {})", status_text(status));
}

} // namespace merivane::auth
