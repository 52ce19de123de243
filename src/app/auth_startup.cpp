/*
 * Builds the callbacks and the credential store through which sign-in reaches the rest of the
 * application. The callbacks look up their target states in the application handle when they are
 * called, so the environment can be made before those states are managed.
 */
#include "app/auth_startup.hpp"

#include <spdlog/spdlog.h>

#include "analytics/analytics.hpp"
#include "app/config.hpp"
#include "app/directories.hpp"
#include "app/rclone_sync_services.hpp"
#include "plugins/auth/side_effect_entries.hpp"
#include "plugins/db/mutations/account_claim_call.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/rclone/sync/session_change.hpp"

namespace merivane::app {

auth::AuthEnvironment auth_environment(const framework::AppHandle& app) {
    auth::AuthEnvironment env;
    env.api_config = []() -> Result<auth::ApiSettings> {
        auto config = TRY(api_config_from_env());
        return auth::ApiSettings{config.api_base_url, config.auth_issuer_url, config.auth_client_id};
    };
    env.local_data_dir = [] { return app_local_data_path(); };
    // Captures the handle by value: the callback runs after this function has returned, when its
    // `app` reference may be gone.
    env.claim_local_data = [app](const std::string& user_id) -> Result<> {
        auto db = app.state<db::DbState>();
        if (!db) panic("state() called before manage() for DbState");
        return db::db_state_claim_local_data(*db, user_id);
    };
    env.analytics_signed_in = [app](types::AuthSessionStatus status) {
        // Every status but Unauthenticated counts as signed in.
        analytics::analytics_set_app_signed_in(app, status != types::AuthSessionStatus::Unauthenticated);
    };
    env.rclone_session_changed = [app](const types::AuthSession& session) {
        auto rclone = app.state<rclone::RcloneState>();
        if (!rclone) panic("state() called before manage() for RcloneState");
        rclone::sync::apply_rclone_session_change(rclone, rclone_sync_services(app), session);
    };
    // Without a credential store the environment is still returned, with `credentials` left as
    // AuthEnvironment initialised it.
    if (auto store = platform::credentials::CredentialStore::open_default()) env.credentials = std::move(*store);
    else spdlog::error("[auth] credential store is unavailable: {}", store.error());
    return env;
}

} // namespace merivane::app
