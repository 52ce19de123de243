/*
 * Fills the sync environment with callbacks that do their work when called, not when the
 * environment is built. The credential callbacks hold their own copy of the app handle and look up
 * the sign-in state on each call, so that state must be managed before either one runs, though not
 * before this setup.
 */
#include "app/rclone_startup.hpp"

#include "app/config.hpp"
#include "app/directories.hpp"
#include "plugins/auth/auth_state.hpp"
#include "support/panic.hpp"

namespace merivane::app {
namespace {

std::shared_ptr<auth::AuthState> auth_state_of(const framework::AppHandle& app) {
    auto auth = app.state<auth::AuthState>();
    if (!auth) panic("state() called before manage() for AuthState");
    return auth;
}

} // namespace

rclone::RcloneEnvironment rclone_environment(const framework::AppHandle& app) {
    rclone::RcloneEnvironment env;
    env.process.local_data_dir = [] { return app_local_data_path(); };
    env.connection.api_base_url = []() -> Result<std::string> { return TRY(api_config_from_env()).api_base_url; };
    env.sync_credentials = [app](const std::string& user_id) -> Result<std::optional<rclone::SyncCredentials>> {
        auto credentials = TRY(auth::sync_auth_credentials(*auth_state_of(app), user_id));
        // Having no credentials is a successful empty result; a failed lookup has already returned
        // its error through TRY above.
        if (!credentials) return std::optional<rclone::SyncCredentials>{};
        return std::optional<rclone::SyncCredentials>(rclone::SyncCredentials{
            rclone::SecretText(std::move(credentials->access_token)), std::move(credentials->user_id),
            credentials->generation});
    };
    // Rebuilds the auth-side snapshot from the credentials handed out earlier, generation
    // included, so the check covers that session and not just the user id.
    env.session_matches = [app](const rclone::SyncCredentials& credentials, const std::string& user_id) {
        const auth::SyncAuthCredentials snapshot{std::string(credentials.access_token.view()), credentials.user_id,
                                                 credentials.generation};
        return auth::auth_session_matches(*auth_state_of(app), snapshot, user_id);
    };
    return env;
}

} // namespace merivane::app
