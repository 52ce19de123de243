/*
 * Wires sign-in into the application: it takes the ports of other areas, builds the AuthState from
 * them at start, registers the command bodies and provides two ports of its own. Control flows
 * outward through the callbacks in AuthEnvironment and inward through SessionUser and SyncSignIn.
 * The lambdas of those two ports look the state up in the app handle at each call instead of
 * holding it, so they depend on the start step having run.
 */
#include "plugins/auth/install.hpp"

#include "commands/ports/account_ports.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/callback_listeners.hpp"
#include "plugins/auth/commands.hpp"
#include "plugins/auth/sync_tick_access.hpp"
#include "support/json/wire.hpp"
#include "support/log.hpp"

namespace merivane::auth {

namespace {

namespace ports = commands::ports;

// A missing AuthState is an error in the order of startup, not a condition to report, hence the
// panic. The returned shared_ptr keeps the state alive while the caller uses it.
std::shared_ptr<AuthState> managed_auth(const framework::AppHandle& app) {
    auto auth = app.state<AuthState>();
    if (!auth) panic("state() called before manage() for AuthState");
    return auth;
}

} // namespace

void install(commands::Install& in) {
    auto config = in.use<ports::ShellConfig>();
    auto folders = in.use<ports::ShellFolders>();
    auto claim = in.use<ports::AccountClaim>();
    auto analytics = in.use<ports::ProductAnalytics>();
    auto cloud_sync = in.use<ports::CloudSyncSession>();
    auto sync_scheduler = in.use<ports::SyncScheduler>();

    // Captures the port handles by value, because install's locals may be gone when the start step
    // runs this.
    in.state_at_start<AuthState>([=](framework::AppHandle& app) {
        AuthEnvironment env;
        // Reads the configuration at each call, so a failure becomes the error of the operation
        // that asked, not of the start.
        env.api_config = [config]() -> Result<ApiSettings> {
            auto api = TRY(config->api());
            return ApiSettings{api.api_base_url, api.auth_issuer_url, api.auth_client_id};
        };
        env.local_data_dir = [folders] { return folders->app_local_data(); };
        env.claim_local_data = [claim, app](const std::string& user_id) { return claim->claim_local_data(app, user_id); };
        env.on_signed_in = [analytics, app](types::AuthSessionStatus status) {
            analytics->signed_in(app, status != types::AuthSessionStatus::Unauthenticated);
        };
        env.on_cloud_sync_session = [cloud_sync, app](const types::AuthSession& session) {
            cloud_sync->session_changed(app, session);
        };
        env.on_sync_session = [sync_scheduler, app](const types::AuthSession& session) {
            sync_scheduler->session_changed(app, session);
        };
        // A store that cannot be opened does not stop the start: env.credentials keeps its default
        // and the state is still made.
        if (auto store = platform::credentials::CredentialStore::open_default()) env.credentials = std::move(*store);
        else log::error("[auth] credential store is unavailable: {}", store.error());
        return auth_state_new(app, std::move(env));
    });
    register_commands(in.commands());
    register_session_commands(in.commands());

    in.provide(ports::SessionUser{
        .user_id = [](const framework::AppHandle& app) -> std::optional<std::string> {
            return managed_auth(app)->with_fields([](const AuthFields& fields) { return fields.user_id; });
        },
        .session = [](const framework::AppHandle& app) -> std::optional<Json> {
            // None until the sign-in state has set a session.
            auto auth = app.state<AuthState>();
            // The null test comes first, so a missing state answers nullopt here, where user_id
            // above would panic.
            if (!auth || auth->with_fields([](const AuthFields& f) { return f.generation; }) == 0) return std::nullopt;
            // Goes through wire text and back, so the port hands out the same JSON shape that
            // wire::to_text writes.
            return MUST(parse_json(wire::to_text(auth_get_session(*auth))));
        }});
    in.provide(ports::SyncSignIn{
        .access = [](const framework::AppHandle& app,
                     const std::string& user_id) -> Result<std::optional<ports::SyncAccess>> {
            // An error is passed on as an error; success with an empty optional means there are no
            // credentials for this user_id.
            auto credentials = TRY(sync_auth_credentials(*managed_auth(app), user_id));
            if (!credentials) return std::optional<ports::SyncAccess>{};
            return std::optional<ports::SyncAccess>(ports::SyncAccess{
                std::move(credentials->access_token), std::move(credentials->user_id), credentials->generation});
        },
        .matches = [](const framework::AppHandle& app, const ports::SyncAccess& access, const std::string& user_id) {
            // Rebuilds the auth-side snapshot from the three values that access handed out
            // earlier, so it can be compared with the current state.
            const SyncAuthCredentials snapshot{access.access_token, access.user_id, access.generation};
            return auth_session_matches(*managed_auth(app), snapshot, user_id);
        },
        .tick_access = [](const framework::AppHandle& app,
                          const std::string& user_id) -> Result<std::variant<ports::SyncAccess, ports::SyncTickEnd>> {
            return sync_tick_access(*managed_auth(app), user_id);
        }});
    // Once no call runs: the sign-in's loopback listeners end with the application.
    in.on(commands::Sequence::stop, [](framework::AppHandle& app) -> Result<> {
        // Without a state there are no listeners to stop, and the step still succeeds.
        if (auto auth = app.state<AuthState>()) auth->callback_listeners()->stop_all();
        return {};
    });
}

} // namespace merivane::auth
