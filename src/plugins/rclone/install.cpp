/*
 * Wires the rclone area into the program: it adapts the shell, sign-in and database ports to the
 * callbacks RcloneState needs, and registers the sync commands. It also hooks into shutdown: the
 * exit sequence stops the daemon, the stop sequence ends and joins the threads. A session change
 * reaches the area through the provided port, which starts sync work on the shared RcloneThreads,
 * so the same object must be seen by the launcher and the stop hook.
 */
#include "plugins/rclone/install.hpp"

#include "commands/ports/account_ports.hpp"
#include "commands/ports/cloud_sync_ports.hpp"
#include "commands/ports/shell_ports.hpp"

#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/scheduler/register_commands.hpp"
#include "plugins/rclone/sync/session_change.hpp"
#include "support/log.hpp"

namespace merivane::rclone {

namespace {

namespace ports = commands::ports;

sync::SchedulerServices scheduler_services(const ports::CloudSyncDatabase& db, const framework::AppHandle& app) {
    sync::SchedulerServices services;
    // The closures own copies of the port function and the app handle, so they do not depend on
    // the db reference, which may be gone when a scheduler calls them.
    services.context_inventory = [inventory = db.context_inventory, app](const std::string& user_id) {
        return inventory(app, user_id);
    };
    services.subscribe_changes = [subscribe = db.subscribe_changes, app] { return subscribe(app); };
    return commands::whole_host(std::move(services));
}

} // namespace

void install(commands::Install& in) {
    auto folders = in.use<ports::ShellFolders>();
    auto config = in.use<ports::ShellConfig>();
    auto sign_in = in.use<ports::SyncSignIn>();
    auto database = in.use<ports::CloudSyncDatabase>();

    in.state_at_start<RcloneState>([=](framework::AppHandle& app) {
        RcloneEnvironment env;
        env.process.local_data_dir = [folders] { return folders->app_local_data(); };
        // Asks the configuration on each call instead of once at start; a failure there is passed
        // on as the error.
        env.connection.api_base_url = [config]() -> Result<std::string> { return TRY(config->api()).api_base_url; };
        env.sync_credentials = [sign_in, app](const std::string& user_id) -> Result<std::optional<SyncCredentials>> {
            auto access = TRY(sign_in->access(app, user_id));
            // No access is a success with an empty value, distinct from the error that TRY passes
            // on.
            if (!access) return std::optional<SyncCredentials>{};
            return std::optional<SyncCredentials>(
                SyncCredentials{SecretText(std::move(access->access_token)), std::move(access->user_id), access->generation});
        };
        env.session_matches = [sign_in, app](const SyncCredentials& credentials, const std::string& user_id) {
            // Rebuilds the access from the same three values that sync_credentials took from it,
            // including the generation, so sign-in compares against what the sync started with.
            const ports::SyncAccess access{std::string(credentials.access_token.view()), credentials.user_id,
                                           credentials.generation};
            return sign_in->matches(app, access, user_id);
        };
        return rclone_state_new(std::move(env));
    });
    sync::register_commands(in.commands());

    // The exit waits for the daemon's stop while the program drains; no new sync starts meanwhile.
    in.on(commands::Sequence::exit, [](framework::AppHandle& app) -> Result<> {
        auto state = app.state<RcloneState>();
        // Without a state there is no daemon to stop, so the exit counts as done.
        if (!state) return {};
        state->set_exiting();
        return stop_rclone_for_exit(*state);
    });
    // The sync schedulers' threads, joined by the stop slot once the schedulers were told to end,
    // then the daemons' spawner and drains.
    auto threads = std::make_shared<RcloneThreads>();
    // Managed by the app and also held by the stop hook and the session port, so the threads
    // object lives as long as any of them.
    in.manage(threads);
    in.on(commands::Sequence::stop, [threads](framework::AppHandle& app) -> Result<> {
        auto state = app.state<RcloneState>();
        // Must come before tasks.stop(), which joins: the other way round the join would wait for
        // schedulers nobody has told to end. The threads are stopped even when there is no state.
        if (state) cancel_sync_scheduler(*state);
        threads->tasks.stop();
        // After the schedulers, which may still start a daemon; the exit has stopped the daemon.
        if (state) state->environment().process.launch_threads->stop();
        return {};
    });
    in.provide(ports::CloudSyncSession{
        .session_changed = [database, threads](const framework::AppHandle& app, const types::AuthSession& session) {
            auto state = app.state<RcloneState>();
            // A session arriving before the start has made the state is a programming error, so it
            // panics instead of being dropped.
            if (!state) panic("state() called before manage() for RcloneState");
            const sync::SessionChangeOptions options{
                .launch = [threads](std::function<void()> run) {
                    // run refuses work once the threads are stopping; the scheduler is then
                    // skipped with a warning, not reported as a failed session change.
                    if (!threads->tasks.run(std::move(run), "rclone-sync"))
                        log::warn("[rclone] the sync scheduler was not started: the program is stopping");
                }};
            sync::apply_rclone_session_change(state, scheduler_services(*database, app), session, options);
        }});
}

} // namespace merivane::rclone
