#include "app/setup_hook.hpp"

#include <atomic>
#include <fstream>
#include <mutex>

#include "app/app_link.hpp"
#include "app/desktop_registration.hpp"
#include "app/console_ctrl.hpp"
#include "app/directories.hpp"
#include "app/hidden_window_watcher.hpp"
#include "app/log_purge.hpp"
#include "app/relaunch.hpp"
#include "app/startup_log.hpp"
#include "app/texts.hpp"
#include "platform/dialogs/file_dialog.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "commands/event_emitter.hpp"
#include "framework/runtime.hpp"
#include "monitoring/crash_reporter.hpp"
#include "monitoring/dump_upload_sources.hpp"
#include "platform/drawing/handle_guards.hpp"
#include "plugins/browser/default_browser/registration.hpp"
#include "plugins/facilities/audio.hpp"
#include "plugins/facilities/keyboard_layout.hpp"
#include "plugins/facilities/monitors.hpp"
#include "plugins/notifications/kinds/os/capture.hpp"
#include "plugins/window/activity/activity.hpp"
#include "plugins/window/keyboard_layout_watcher.hpp"
#include "plugins/window/persisted_state.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/window_state.hpp"
#include "support/env.hpp"
#include "support/log.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/system_records.hpp"
#include "updater/updater.hpp"

namespace merivane::app {
namespace {

// What the setup hook decided about the updater, the application's from then on.
struct UpdaterDecision {
    std::atomic<bool> enabled{false};
};

void unavailable(std::string_view service) { log::info("[setup] {} is not available in this build", service); }

} // namespace


bool updater_enabled_for(const std::optional<Json>& settings, const std::optional<std::string>& override) {
    if (!settings || !settings->is_object()) return false;
    auto pubkey = settings->find("pubkey");
    if (pubkey == settings->end() || !pubkey->is_string() || pubkey->get<std::string>().empty()) return false;
    if (override) return true;
    auto endpoints = settings->find("endpoints");
    return endpoints != settings->end() && endpoints->is_array() && !endpoints->empty();
}

bool updater_enabled(const framework::AppHandle& app) {
    auto decision = app.state<UpdaterDecision>();
    return decision && decision->enabled;
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

Result<> setup_hook(framework::AppHandle& app) { return setup_hook_with_args(app, process_arguments()); }

Result<> setup_hook_with_args(framework::AppHandle& app, const std::vector<std::string>& args) {
    app.main_thread().assert_on_owner("setup_hook");
    // 1-3. Updater: its install's start slot took the previous installation's result, enabled it
    // and scheduled the periodic check.
    std::optional<Json> updater_settings;
    if (auto it = app.config().plugins.find("updater"); it != app.config().plugins.end()) updater_settings = it->second;
    auto decision = app.state_or_manage<UpdaterDecision>([] { return std::make_shared<UpdaterDecision>(); });
    decision->enabled = updater_enabled_for(updater_settings, updater::updater_endpoint_override());

    // 4-6. Crash reporting and logs.
    auto monitor = app.state<monitoring::Monitor>();
    monitoring::log_crash_reporter_setup(monitor ? monitor->client() : nullptr);
    if (monitor)
        monitoring::schedule_dump_upload(monitor->wer_schedule(), app, monitoring::DumpUploadSchedule::Clock::duration::zero());
    spawn_purge_old_logs(app);

    // 7. Console control.
    install_termination_handler(app);

    // 8-13. Background services of other subsystems (the files and agent areas' start with their installs).
    if (auto layouts = app.state<platform::win::KeyboardLayouts>()) {
        window::start_keyboard_layout_watcher(app, [app, layouts](std::stop_token stop) {
            facilities::watch_keyboard_layout(*layouts, std::move(stop), [&app](const types::events::KeyboardLayout& layout) {
                (void)commands::emit<types::events::LangChangeEvent>(app, types::events::LangChangeEvent::Payload::ok(layout));
            });
        });
    }
    facilities::start_network_monitor(app, [app](const types::events::Network& network) {
        log::info("[publish_if_changed] emit: {}", wire::to_text(network));
        auto sent = commands::emit<types::events::NetworkChangeEvent>(app, types::events::NetworkChangeEvent::Payload::ok(network));
        if (!sent) log::error("[publish_if_changed] failed to emit network-change event: {}", sent.error().render());
        return sent.has_value();
    });
    if (auto audio = app.state<platform::audio::AudioSystem>()) {
        // The audio worker belongs to the application: its stop step ends the thread.
        auto worker = app.state_or_manage<facilities::AudioWorker>([&] {
            return facilities::AudioWorker::start(facilities::AudioWorkerEnvironment{
                .system = audio,
                .emit = [app](const types::AudioState& state) -> Result<> {
                    return commands::emit<types::events::AudioEvent>(app, types::events::AudioEvent::Payload::ok(state));
                },
                .spawn = [app](std::function<void()> task) { app.runtime().spawn(std::move(task)); }});
        });
        app.add_stop_step("audio worker", [weak = std::weak_ptr<facilities::AudioWorker>(worker)] {
            if (auto held = weak.lock()) held->stop();
        });
    }

    // 14. Main window title and native handle.
    if (app.window("main")) {
        if (auto titled = app.set_title("main", localized_text("app.name")); !titled)
            log::error("setup: failed to set localized window title: {}", titled.error());
    }
    window::start_window_group(app, local_data_folder);

    // 15. Hidden-window watcher (the window group's drawing logs through its install).
    spawn_hidden_window_watcher(app);

    // 16. Other programs' notifications into the hub.
    notifications::os::start_os_notification_capture(app);
    // 17-18. Do-not-disturb: an earlier run's setting, then the display mode.
    window::start_do_not_disturb(app);

    // 19-20, in the application's registry and shell.
    auto hive = app.state<platform::registry::Registry>();
    auto shell = app.state<platform::shell::ShellChangeNotify>();
    // Which desktop services the dialogs reach (made before the logger existed).
    if (auto dialog = app.state<platform::shell::FileOpenDialog>()) log::info("{}", dialog->choice());
    if (auto chooser = app.state<platform::dialogs::FileChooser>()) log::info("{}", chooser->choice());
    std::string no_desktop;
    if (desktop_session(&no_desktop)) {
        register_with_desktop(app_url_scheme, localized_text("app.name"));
    } else if (hive && shell) {
        log::info("[register] no desktop session ({}): links and the browser registration go to the stand-in registry", no_desktop);
        browser::default_browser::set_register_browser_per_user(*hive, *shell, [] { return localized_text("app.name"); });
        register_url_scheme(*hive, app_url_scheme);
    } else {
        unavailable("browser and link registration");
    }

    // 21. Show the main window; errors are dropped.
    if (app.window("main")) {
        const auto state_file = window::window_state_path(roaming_folder());
        // As the start-up read it; an application started otherwise reads it now.
        const auto saved = app.state<window::SavedMainFullscreen>();
        window::restore_main_window_state(app, "main", saved ? saved->fullscreen : window::read_saved_fullscreen(state_file),
                                          state_file);
        (void)app.set_visible("main", true); // a main window already gone is the exit path's
        (void)app.set_focus("main"); // focus is a request the desktop may refuse
        window::show_main_window(app);
    }

    // 22. A link on our own command line; a notification route already waits for the pages.
    if (auto link = parse_link_args(args); link && !std::holds_alternative<NotificationRouteLink>(*link)) handle_app_link(app, *link);

    // 23-24. Start-up log, then the relaunches that arrived before now.
    flush_startup_log();
    attach_relaunch_queue(app);

    // 25-26.
    window::start_shortcuts(app);
    window::start_window_activity(app);
    log::info("[setup] the window activity tracker started");
    return {};
}

} // namespace merivane::app
