/*
 * Connects the database area to the rest of the application. It takes the ports it needs from the
 * host, registers a factory that builds DbState at start, registers the command bodies and
 * publishes ports through which other areas reach the database. The factory and the port bodies
 * run after install has returned, so they capture shared handles by value and look DbState up when
 * called. One ActiveContextCache is shared between the worker's config and the published port. At
 * release the hook shuts DbState down.
 */
#include "plugins/db/install.hpp"

#include "commands/event_emitter.hpp"
#include "commands/ports/account_ports.hpp"
#include "commands/ports/agent_ports.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/clipboard_ports.hpp"
#include "commands/ports/cloud_sync_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "plugins/db/clipboard/clipboard_calls.hpp"
#include "plugins/db/commands/execute_mutation_command.hpp"
#include "plugins/db/commands/profile_commands.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/live/events_subscription.hpp"
#include "plugins/db/mutations/account_claim_call.hpp"
#include "plugins/db/queries/cloud_sync_inventory.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "types/auth/auth_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "plugins/db/state/db_state_config.hpp"

namespace merivane::db {

namespace {

namespace ports = commands::ports;

// For callers to whom a missing DbState is a programming error: it panics instead of returning
// one. The ports that can report a failure ask app.state themselves and turn a null into a failed
// Result.
std::shared_ptr<DbState> managed_db(const framework::AppHandle& app) {
    auto db = app.state<DbState>();
    if (!db) panic("state() called before manage() for DbState");
    return db;
}

// Adapts the event subscription to the port's interface, so its users need not know the database's
// own type. It is the sole owner: destroying it destroys the subscription, which unregisters the
// listeners.
class DbInstallChangeWake final : public ports::DatabaseChangeWake {
public:
    explicit DbInstallChangeWake(std::unique_ptr<DbEventsSubscription> subscription)
        : subscription_(std::move(subscription)) {}
    bool wait(std::chrono::milliseconds timeout) override { return subscription_->wait(timeout); }
    bool try_take() override { return subscription_->try_take(); }

private:
    std::unique_ptr<DbEventsSubscription> subscription_;
};

ports::StatisticsConsent consent_port_value(StatisticsConsent consent) {
    switch (consent) {
    case StatisticsConsent::granted: return ports::StatisticsConsent::granted;
    case StatisticsConsent::denied: return ports::StatisticsConsent::denied;
    // Breaks to the return below, which also takes a value outside the enumerators: consent is
    // reported as granted only when it was exactly granted. With no default label, a compiler can
    // warn when an enumerator is added and not mapped.
    case StatisticsConsent::unknown: break;
    }
    return ports::StatisticsConsent::unknown;
}

// What the sync ticks take from the sign-in area and the shell.
DbSyncTickEnvironment sync_tick_environment(const framework::AppHandle& app,
                                            commands::PortRef<ports::ShellConfig> config,
                                            commands::PortRef<ports::SyncSignIn> sign_in) {
    DbSyncTickEnvironment env;
    // A function and not a stored string: the shell's config is asked on each call, and its
    // failure goes back to the caller through TRY.
    env.api_base_url = [config]() -> Result<std::string> { return TRY(config->api()).api_base_url; };
    // Three outcomes: a failure of tick_access itself comes back as the Result's error, an access
    // lets the tick go on, and an end is turned into the finished output of the tick.
    env.auth.credentials = [sign_in, app](const std::string& user_id)
        -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
        auto outcome = TRY(sign_in->tick_access(app, user_id));
        if (auto* access = std::get_if<ports::SyncAccess>(&outcome))
            return SyncTickAccess{std::move(access->access_token), std::move(access->user_id), access->generation};
        // The end's text is the tick's message: what its log line and the page's status show.
        auto& end = std::get<ports::SyncTickEnd>(outcome);
        // Only an aborted end stays Aborted; every other status becomes TerminalFailure.
        return DbSyncTickOutput{1000, end.error.render(),
                                end.status == ports::SyncTickEnd::Status::aborted ? DbSyncTickStatus::Aborted
                                                                                  : DbSyncTickStatus::TerminalFailure};
    };
    // Copies the tick's access back into the port's type, so sign-in is asked about the same
    // token, user id and generation the tick holds, next to the user id to match.
    env.auth.matches = [sign_in, app](const SyncTickAccess& access, const std::string& user_id) {
        return sign_in->matches(app, ports::SyncAccess{access.access_token, access.user_id, access.generation}, user_id);
    };
    env.spawn_blocking = [app](std::move_only_function<void()> task) { app.runtime().spawn_blocking(std::move(task)); };
    return commands::whole_host(std::move(env));
}

} // namespace

void install(commands::Install& in) {
    auto folders = in.use<ports::ShellFolders>();
    auto texts = in.use<ports::ShellTexts>();
    auto exit = in.use<ports::ExitStatus>();
    auto analytics = in.use<ports::ProductAnalytics>();
    auto notifications = in.use<ports::Notifications>();
    auto shell_config = in.use<ports::ShellConfig>();
    auto sign_in = in.use<ports::SyncSignIn>();
    auto context_tabs = in.use<ports::BrowserContextTabs>();
    // Made here and not inside the factory, because the ActiveContextCache port below needs the
    // same object and is provided without waiting for DbState.
    auto active_context = std::make_shared<ActiveContextCache>();

    // Captures copies of the port handles, since install's locals are gone by the time the factory
    // can be run at start.
    in.state_at_start<DbState>([folders, texts, exit, analytics, notifications, shell_config,
                                           sign_in, context_tabs, active_context](framework::AppHandle& app) {
        DbStateConfig config;
        config.worker.app = app;
        config.worker.active_context = active_context;
        config.worker.on_usage_stats_invalidated = [app](const std::string& context_id) {
            return commands::emit<types::events::CanvasAppUsageStatsInvalidatedEvent>(app, {.context_id = context_id});
        };
        config.worker.on_statistics_consent = [app, analytics](StatisticsConsent consent) {
            analytics->set_statistics_consent(app, consent_port_value(consent));
        };
        // After a change of the active context: the waiting notifications first, then the toasts.
        config.worker.on_active_context_changed = [app, notifications] { notifications->active_context_changed(app); };
        // A context that changed profile or went away loses its tabs of other profiles; the
        // closing waits, so it runs on the pool, not on the worker.
        config.worker.on_context_profile_changed = [app, context_tabs](ContextProfileChange change) {
            app.runtime().spawn_blocking([context_tabs, change = std::move(change)] {
                // With a profile id the context stays and only switches profile; without one all
                // that is left is to close its tabs. A change for context "c1" with profile "p2"
                // calls switch_context_profile("c1", "p2"), and one with no profile calls
                // close_context_tabs("c1").
                if (change.profile_id) context_tabs->switch_context_profile(change.context_id, *change.profile_id);
                else context_tabs->close_context_tabs(change.context_id);
            });
        };
        // Looked up when the worker asks for it, so the text is not fixed at install.
        config.worker.default_profile_name = [texts] { return texts->localized("cefProfile.defaultName"); };
        config.local_data_dir = [folders] { return folders->root(); };
        config.exit_ready = [exit] { return exit->ready(); };
        config.validate_sync_tables = [] { return validate_sync_tables(); };
        config.build_sync_client = build_sync_http_client;
        // A timer on the runtime per armed tick; the tick itself blocks, so it runs on the pool.
        config.on_tick_booked = [app, env = sync_tick_environment(app, shell_config, sign_in)](DbSyncTickTask task) {
            const auto delay = task.deadline - std::chrono::steady_clock::now();
            // A deadline already past gives a negative delay, raised here to zero so the tick runs
            // at once: 300 ms ahead waits 300 ms, 50 ms late gives -50 and waits 0.
            app.runtime().after(std::max(delay, std::chrono::steady_clock::duration::zero()), [app, env, task] {
                app.runtime().spawn_blocking([app, env, task] {
                    // Looked up only when the tick runs: if there is no DbState by then, the tick
                    // is dropped. The local pointer keeps the state alive until the tick returns.
                    if (auto db = app.state<DbState>()) sync_tick_task(*db, env, task);
                });
            });
        };
        return std::make_shared<DbState>(db_state_init(std::move(config)));
    });
    in.manage(std::make_shared<FileResourceWatcherState>());
    in.manage(std::make_shared<EmbeddingDebounceState>());

    register_commands(in.commands(),
                      {.downloads_active = [browsers = in.use<ports::BrowserServices>()](std::string_view id) {
                           return browsers->downloads_active_for_context(id);
                       },
                       .close_tabs = [context_tabs](const std::string& id) { context_tabs->close_context_tabs(id); }});
    register_execute_mutation(in.commands(), in.use<ports::SessionUser>());
    register_profile_commands(in.commands(), context_tabs, in.use<ports::BrowserServices>());

    in.provide(ports::AccountClaim{.claim_local_data = [](const framework::AppHandle& app, const std::string& user_id) {
        return db_state_claim_local_data(*managed_db(app), user_id);
    }});
    in.provide(ports::SyncScheduler{.session_changed = [](const framework::AppHandle& app,
                                                          const types::AuthSession& session) {
        // Both parts are needed: an Authenticated session without a user id counts as signed out,
        // and so does a user id under any other status.
        const bool signed_in = session.status == types::AuthSessionStatus::Authenticated && session.user_id;
        // Called for signed-out sessions too, with an empty optional, so the scheduler hears of
        // both directions.
        ensure_sync_scheduler_started_after_sign_in(*managed_db(app),
                                                    signed_in ? session.user_id : std::optional<std::string>());
    }});
    in.provide(ports::CanvasClipboardDatabase{.open = [](const framework::AppHandle& app) {
        // Taken once per open and shared by the three functions below: a missing DbState panics
        // here and not at the first request, and the object lives as long as one of them is held.
        auto db = managed_db(app);
        return ports::CanvasClipboardDatabasePort{
            .snapshot = [db](std::vector<types::args::CanvasGroupMemberRef> members) {
                return db_canvas_clipboard_snapshot_request(*db, std::move(members));
            },
            .paste = [db](types::CanvasClipboardPasteRequest request) {
                return db_canvas_clipboard_paste_request(*db, std::move(request));
            },
            .current_owner = [db] { return db_worker_current_user_query(*db); }};
    }});
    in.provide(ports::CloudSyncDatabase{
        .context_inventory = [](const framework::AppHandle& app, const std::string& user_id) -> Result<std::vector<Json>> {
            auto db = app.state<DbState>();
            if (!db) return fail("database is unavailable for rclone sync");
            // The user id travels as a query parameter and is not spliced into the SQL text.
            return db_worker_readonly_query(*db, std::string(kCloudSyncContextInventorySql), {Json(user_id)});
        },
        .subscribe_changes = [](const framework::AppHandle& app) -> std::unique_ptr<ports::DatabaseChangeWake> {
            // Needs no DbState: the subscription listens to the application's events, not to the
            // database.
            return std::make_unique<DbInstallChangeWake>(db_events_subscribe(app));
        }});

    in.provide(ports::ActiveContextCache{.current = [active_context] {
        // Read once, so the kind and the context id come from the same cached value.
        auto cached = active_context->get();
        ports::ActiveContextNow now{.context_id = cached.context_id};
        switch (cached.kind) {
        case ActiveContextState::Kind::unknown: now.kind = ports::ActiveContextNow::Kind::unknown; break;
        case ActiveContextState::Kind::none: now.kind = ports::ActiveContextNow::Kind::none; break;
        case ActiveContextState::Kind::context: now.kind = ports::ActiveContextNow::Kind::context; break;
        }
        return now;
    }});
    in.provide(ports::ReadonlyDatabase{
        .query = [](const framework::AppHandle& app, std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
            auto db = app.state<DbState>();
            if (!db) return fail("embedded DB was not opened after initialization");
            return db_worker_readonly_query(*db, std::move(sql), std::move(params));
        }});

    // Once the pools have stopped: no body runs against a stopped database.
    in.on(commands::Sequence::release, [](framework::AppHandle& app) -> Result<> {
        // DbState may be absent, for instance when start never got as far as making it; release
        // then has nothing to stop and still succeeds.
        if (auto state = app.state<DbState>()) db_state_shutdown(*state);
        return {};
    });
}

} // namespace merivane::db
