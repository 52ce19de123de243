#include "app/assembly.hpp"

#include "plugins/agent/agent_state.hpp"
#include "analytics/analytics.hpp"
#include "app/app_link.hpp"
#include "app/bootstrap.hpp"
#include "app/command_bodies.hpp"
#include "app/directories.hpp"
#include "app/locale.hpp"
#include "app/setup_hook.hpp"
#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "commands/wrapper_bodies.hpp"
#include "framework/app_handle.hpp"
#include "monitoring/dump_upload_sources.hpp"
#include "plugins/browser/cef_settings.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_state.hpp"
#include "plugins/canvas_clipboard/pending_cut.hpp"
#include "plugins/clipboard/clipboard_state.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/notifications/hub.hpp"

namespace merivane::app {

namespace {

// The opener plugin's page script: links that leave the application open in the default program.
constexpr std::string_view kOpenerLinkScript = R"JS((function () {
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || e.defaultPrevented) return;
    var url = new URL(a.href, location.href);
    if (url.origin === location.origin || !/^(https?|mailto|tel):$/.test(url.protocol)) return;
    if (!window.__MERIVANE_IPC__) return;
    e.preventDefault();
    window.__MERIVANE_IPC__.invoke('plugin:opener|open_url', { url: url.href });
  }, true);
})();)JS";

framework::Plugin named(std::string name) {
    framework::Plugin p;
    p.name = std::move(name);
    return p;
}

} // namespace

int engine_log_severity(LogLevel level) {
    switch (level) {
    case LogLevel::off: return 99;
    case LogLevel::error: return 4;
    case LogLevel::warn: return 3;
    case LogLevel::info: return 2;
    case LogLevel::debug:
    case LogLevel::trace: return 1;
    }
    return 2;
}

platform::engine::EngineSettings build_engine_settings(LogLevel engine_level) {
    platform::engine::EngineSettings settings;
    browser::CefSwitchInputs inputs;
    if (auto logs = logs_path()) inputs.log_file = *logs / (std::string(engine_log_prefix) + session_stamp() + ".log");
    auto tag = system_locale_tag();
    inputs.locale = app_locale_for_tag(tag) == AppLocale::ru ? "ru-RU" : "en-US";
    if (auto langs = accept_languages_for_locale(inputs.locale)) inputs.accept_language = std::string(*langs);
    settings.command_line_args = browser::cef_command_line_args(inputs);
    settings.log_severity = engine_log_severity(engine_level);
    if (auto user_data = user_data_path()) settings.root_cache_path = browser::cef_root_cache_path(*user_data).string();
    return settings;
}

std::string bootstrap_init_script(LogLevel app_level) {
    return "window.__MERIVANE_LOG_LEVEL__ = \"" + std::string(log_level_name(app_level)) + "\";";
}

framework::Plugin build_bootstrap_plugin(LogLevel app_level, std::shared_ptr<commands::TypedBindingsBuilder> bindings) {
    framework::Plugin plugin = named("app-bootstrap");
    plugin.init_scripts.push_back(bootstrap_init_script(app_level));
    plugin.setup = [app_level, bindings = std::move(bindings)](framework::AppHandle& app) mutable -> Result<> {
        return app_bootstrap_setup(app, app_level, std::move(bindings));
    };
    return plugin;
}

std::vector<framework::Plugin> assembly_plugins(LogLevel app_level,
                                                std::shared_ptr<commands::TypedBindingsBuilder> bindings) {
    std::vector<framework::Plugin> plugins;
    plugins.push_back(named("os"));
    plugins.push_back(named("http"));
    plugins.push_back(named("fs"));
    auto opener = named("opener");
    opener.init_scripts.emplace_back(kOpenerLinkScript);
    plugins.push_back(std::move(opener));
    plugins.push_back(named("notification"));
    plugins.push_back(named("drag"));
    plugins.push_back(named("dialog"));
    plugins.push_back(named("window-state"));
    // The log plugin installs no logger of its own; the bootstrap setup does.
    plugins.push_back(named(build_log_plugin(app_level).plugin_name));
    plugins.push_back(named("updater"));
    plugins.push_back(build_bootstrap_plugin(app_level, std::move(bindings)));
    plugins.push_back(named("global-shortcut"));
    return plugins;
}

void renderer_terminated_hook(const framework::WindowInfo&, const framework::RendererTermination& report) {
    bool abnormal = report.kind == 2 || report.kind == 4 || report.kind == 5;
    if (!abnormal || !analytics::statistics_consent_flag().load()) return;
    if (auto* app = framework::app_handle())
        monitoring::schedule_dump_upload(monitoring::crashpad_schedule(), *app, monitoring::kCrashSignalDelay);
}

framework::Builder assemble_application(LogLevels levels, std::shared_ptr<commands::TypedBindingsBuilder> bindings) {
    framework::Builder builder;
    builder.engine_settings(build_engine_settings(levels.engine));
    auto plugins = assembly_plugins(levels.app, std::move(bindings));
    for (std::size_t i = 0; i < 10; ++i) builder.plugin(std::move(plugins[i]));
    builder.renderer_terminated_hook(&renderer_terminated_hook);
    builder.plugin(std::move(plugins[10]));
    builder.plugin(std::move(plugins[11]));

    builder.manage(std::make_shared<keychain::KeychainState>());
    builder.manage(clipboard::clipboard_state_new());
    builder.manage(canvas_clipboard::canvas_clipboard_state_new());
    builder.manage(canvas_clipboard::canvas_clipboard_owner_port());
    builder.manage(agent::agent_openai_settings());
    builder.manage(agent::agent_bridge_new());
    builder.manage(agent::attachment_registry_new());
    builder.manage(std::make_shared<db::FileResourceWatcherState>());
    builder.manage(std::make_shared<db::EmbeddingDebounceState>());

    // The registry lives as long as the application: managed, and held by the dispatcher.
    auto registry = std::make_shared<commands::CommandRegistry>();
    auto notification_hub = notifications::notification_hub_new(notifications_environment(), nullptr);
    builder.manage(notification_hub);
    // A start from a toast: the route waits for the pages before any of them can ask.
    if (auto link = parse_link_args(process_arguments()); link && std::holds_alternative<NotificationRouteLink>(*link))
        notification_hub->launch_route().offer(std::get<NotificationRouteLink>(*link).route);
    register_command_bodies(*registry, notification_hub->launch_route_slot());
    builder.manage(registry);
    builder.invoke_handler(commands::command_dispatcher(registry));
    builder.setup(&setup_hook);
    return builder;
}

} // namespace merivane::app
