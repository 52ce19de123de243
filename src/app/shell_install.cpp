#include "app/shell_install.hpp"

#include "app/app_exit.hpp"
#include "app/app_link.hpp"
#include "app/config.hpp"
#include "app/directories.hpp"
#include "app/locale.hpp"
#include "app/performance_overlay.hpp"
#include "app/readiness.hpp"
#include "app/setup_hook.hpp"
#include "app/texts.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "app/app_rows.hpp"
#include "commands/wrapper_bodies.hpp"
#include "platform/messages/watcher_messages.hpp"
#include "platform/registry/registry.hpp"
#include "platform/shell/change_notify.hpp"
#include "platform/system/power.hpp"
#include "types/locale.hpp"

namespace merivane::app {

namespace {

using commands::CommandContext;
using commands::CommandResult;

// Only the main window's pages acknowledge that their data is saved for the exit sequence.
constexpr std::string_view kExitAcknowledgingWindow = "main";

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
              if (call.webview_label() == kExitAcknowledgingWindow) confirm_app_exit_prepared_command(call.app(), request_id, succeeded);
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

} // namespace

void shell_install(commands::Install& in) {
    namespace ports = commands::ports;
    // A start from a toast: its route waits for the pages before any of them can ask.
    auto launch_route = std::make_shared<commands::LaunchRoute>();
    if (auto link = parse_link_args(process_arguments()); link && std::holds_alternative<NotificationRouteLink>(*link))
        launch_route->offer(std::get<NotificationRouteLink>(*link).route);
    in.provide(ports::LaunchRouteSlot{.route = launch_route});
    commands::register_commands(in.commands(), {.performance_overlay = performance_overlay_requested(process_arguments()),
                                                .launch_route = launch_route});
    register_shell_commands(in.commands());
    // The machine's power, which the power bodies reach.
    in.manage(std::make_shared<platform::system::Power>());
    // The system broadcasts to the hidden watcher window, which the disk watcher posts into.
    in.manage(std::make_shared<platform::messages::SystemBroadcasts>());
    // The current user's registry and the shell's change notifications, which the start-up's
    // browser and link registrations write and tell.
    in.manage(std::make_shared<platform::registry::Registry>());
    in.manage(std::make_shared<platform::shell::ShellChangeNotify>());
    in.provide(ports::ShellFolders{.root = root_path,
                                   .local_data_folder = local_data_folder,
                                   .app_local_data = app_local_data_path,
                                   .context_path = context_path,
                                   .context_downloads_path = context_downloads_path});
    in.provide(ports::ShellConfig{.api = []() -> Result<ports::ApiEndpoints> {
        auto config = TRY(api_config_from_env());
        return ports::ApiEndpoints{config.api_base_url, config.auth_issuer_url, config.auth_client_id};
    }, .arguments = process_arguments});
    in.provide(ports::ShellTexts{.localized = [](std::string_view key) { return localized_text(key); }});
    in.manage(std::make_shared<ShellExitPorts>(
        ShellExitPorts{.analytics = in.use<ports::ProductAnalytics>(),
                       .update = in.use<ports::UpdateInstall>(),
                       .notifications = in.use<ports::Notifications>(),
                       .browser = in.use<ports::BrowserExit>()}));
    in.provide(ports::ExitStatus{
        .shutting_down = [] { return is_app_shutting_down(); },
        .idle = [] { return current_exit_phase() == ExitPhase::Idle; },
        .ready = [] { return current_exit_phase() == ExitPhase::Ready; },
        .for_update = [] { return exit_is_for_update(); },
        .orderly = [] { return exit_was_orderly(); },
        .begin_update_exit = [](const framework::AppHandle& app) { return begin_app_exit(app, 0, exit_source::update, true); },
        .draining = [] { return current_exit_phase() >= ExitPhase::Draining; },
        .request_exit = [](std::string_view source) {
            if (const auto* app = framework::app_handle()) request_app_exit(*app, false, 0, source);
        },
    });
}

} // namespace merivane::app
