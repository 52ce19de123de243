#include "app/command_bodies.hpp"

#include "analytics/analytics.hpp"
#include "analytics/events.hpp"
#include "app/app_exit.hpp"
#include "app/directories.hpp"
#include "app/locale.hpp"
#include "app/performance_overlay.hpp"
#include "app/readiness.hpp"
#include "app/texts.hpp"
#include "commands/command_catalogue.hpp"
#include "types/locale.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/rows/system_rows.hpp"
#include "commands/wrapper_bodies.hpp"
#include "plugins/agent/register_commands.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/commands.hpp"
#include "plugins/canvas_clipboard/register_commands.hpp"
#include "plugins/clipboard/system_clipboard.hpp"
#include "plugins/crash_dumps/crash_dumps.hpp"
#include "plugins/db/clipboard/clipboard_calls.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/commands/execute_mutation_command.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "plugins/files/register_commands.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/keychain/register_commands.hpp"
#include "plugins/keychain/secret_store.hpp"
#include "plugins/window/register_commands.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/scheduler/register_commands.hpp"
#include "updater/register_commands.hpp"

namespace merivane::app {

namespace {

using commands::CommandContext;
using commands::CommandResult;

// Only the main window's pages acknowledge that their data is saved for the exit sequence.
constexpr std::string_view kExitAcknowledgingWindow = "main";

// State types of areas that register no bodies of their own yet.
void register_state_types(commands::CommandRegistry& r) {
    r.add_state<auth::AuthState>("AuthState");
    r.add_state<rclone::RcloneState>("RcloneState");
    r.add_state<keychain::KeychainState>("KeychainState");
    r.add_state<clipboard::ClipboardState>("ClipboardState");
    r.add_state<agent::AgentRuntime>("AgentRuntime");
    r.add_state<agent::AgentBridge>("AgentBridge");
    r.add_state<agent::AgentAttachmentRegistry>("AgentAttachmentRegistry");
    r.add_state<analytics::AnalyticsClient>("AnalyticsClient");
}

void register_shell_commands(commands::CommandRegistry& r) {
    namespace rows = commands::rows;
    r.add(rows::request_app_exit,
          [](const CommandContext& call, bool confirm, std::optional<std::int32_t> exit_code) -> CommandResult<void> {
              request_app_exit_command(call.app(), confirm, exit_code);
              return {};
          });
    r.add(rows::confirm_app_exit, [](const CommandContext& call, bool confirmed) -> CommandResult<void> {
        confirm_app_exit_command(call.app(), confirmed);
        return {};
    });
    r.add(rows::confirm_app_exit_prepared,
          [](const CommandContext& call, std::uint64_t request_id, bool succeeded) -> CommandResult<void> {
              if (call.webview_label() == kExitAcknowledgingWindow) confirm_app_exit_prepared_command(request_id, succeeded);
              return {};
          });
    r.add(rows::frontend_ready, [](const CommandContext& call, bool startup_succeeded) -> CommandResult<void> {
        frontend_ready(call.app(), call.window_label(), startup_succeeded);
        return {};
    });
    r.add(rows::get_app_locale, [](const CommandContext&) -> CommandResult<types::AppLocale> {
        return app_locale() == AppLocale::ru ? types::AppLocale::Ru : types::AppLocale::En;
    });
}

// The canvas clipboard reaches the system clipboard and the database through the program's states.
canvas_clipboard::CanvasClipboardBindings<db::DbState, clipboard::ClipboardState> canvas_clipboard_bindings() {
    return {
        .clipboard =
            [](clipboard::ClipboardState& state) {
                return canvas_clipboard::SystemClipboardPort{
                    .read = [&state] { return clipboard::read_system_clipboard(state); },
                    .write = [&state](const types::args::ClipboardPayload& payload) {
                        return clipboard::write_system_clipboard(state, payload);
                    }};
            },
        .database =
            [](const db::DbState& state) {
                return canvas_clipboard::CanvasClipboardDatabasePort{
                    .snapshot = [&state](std::vector<types::args::CanvasGroupMemberRef> members) {
                        return db::db_canvas_clipboard_snapshot_request(state, std::move(members));
                    },
                    .paste = [&state](types::CanvasClipboardPasteRequest request) {
                        return db::db_canvas_clipboard_paste_request(state, std::move(request));
                    },
                    .current_owner = [&state] { return db::db_worker_current_user_query(state); }};
            },
    };
}

// The agent reaches the database, the keychain (service "merivane" only) and the exit state here.
agent::AgentPorts<db::DbState> agent_ports() {
    return {.readonly_query = [](const db::DbState& db, std::string sql, std::vector<Json> params) {
                return db::db_worker_readonly_query(db, std::move(sql), std::move(params));
            },
            .read_secret = [](const framework::AppHandle& app, const std::string& key) -> agent::SecretRead {
                auto state = app.state<keychain::KeychainState>();
                return keychain::keychain_read_secret(state ? state->store().get() : nullptr, key);
            },
            .local_data_folder = local_data_folder,
            .shutting_down = is_app_shutting_down};
}

} // namespace

Result<std::vector<catalogue::CommandDescription>> program_command_type_list(catalogue::TypeCatalogue& catalogue) {
    static constexpr commands::AreaTypeDescriber area_types[] = {
        {catalogue::type_key<analytics::AnalyticsEvent>(), &analytics::describe_analytics_event_type},
    };
    return commands::command_type_list(catalogue, area_types);
}

void register_command_bodies(commands::CommandRegistry& registry) {
    commands::register_commands(registry, {.performance_overlay = is_performance_overlay_enabled()});
    db::register_commands(registry);
    auth::register_commands(registry);
    auth::register_session_commands<db::DbState>(registry);
    keychain::register_commands(registry);
    agent::register_commands(registry, agent_ports());
    window::register_commands(registry);
    files::register_commands(registry, {.shutting_down = is_app_shutting_down,
                                        .local_data_folder = []() -> Result<std::string> {
                                            auto folder = TRY(local_data_folder());
                                            return folder.string();
                                        }});
    crash_dumps::register_commands(registry, {.local_data_folder = local_data_folder});
    rclone::sync::register_commands(registry);
    analytics::register_commands(registry);
    updater::register_commands(registry);
    register_state_types(registry);
    canvas_clipboard::register_commands(registry, canvas_clipboard_bindings());
    db::register_execute_mutation<auth::AuthState>(registry, [](auth::AuthState& auth) -> std::optional<std::string> {
        return auth.with_fields([](const auth::AuthFields& fields) { return fields.user_id; });
    });
    register_shell_commands(registry);
}

} // namespace merivane::app
