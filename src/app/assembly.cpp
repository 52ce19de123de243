#include "app/assembly.hpp"

#include "app/bootstrap.hpp"
#include "app/command_bodies.hpp"
#include "app/directories.hpp"
#include "app/locale.hpp"
#include "app/setup_hook.hpp"
#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/app_handle.hpp"
#include "monitoring/dump_upload_sources.hpp"
#include "app/app_exit.hpp"
#include "plugins/browser/initialization.hpp"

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

// What the engine's settings read of the program: folders, locale and launch stamp.
browser::EngineSettingsSource engine_settings_source() {
    return {
        .user_data_path = user_data_path,
        .logs_path = logs_path,
        .system_locale_tag = system_locale_tag,
        .accept_language_for = [](std::string_view tag) -> std::optional<std::string> {
            auto list = accept_languages_for_locale(tag);
            return list ? std::optional<std::string>(*list) : std::nullopt;
        },
        .launch_stamp = [] { return session_stamp(); },
    };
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
    auto settings = browser::build_engine_settings(engine_settings_source(), log_level_name(engine_level));
    settings.log_severity = engine_log_severity(engine_level);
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

void renderer_terminated_hook(monitoring::Monitor& monitor, const framework::WindowInfo&,
                              const framework::RendererTermination& report) {
    bool abnormal = report.kind == 2 || report.kind == 4 || report.kind == 5;
    if (!abnormal || !monitor.statistics_consent_granted()) return;
    if (auto* app = framework::app_handle())
        monitoring::schedule_dump_upload(monitor.crashpad_schedule(), *app, monitoring::kCrashSignalDelay);
}

Result<framework::Builder> assemble_application(LogLevels levels, std::shared_ptr<commands::TypedBindingsBuilder> bindings,
                                                std::shared_ptr<monitoring::Monitor> monitor) {
    framework::Builder builder;
    builder.engine_settings(build_engine_settings(levels.engine));
    auto plugins = assembly_plugins(levels.app, std::move(bindings));
    for (std::size_t i = 0; i < 10; ++i) builder.plugin(std::move(plugins[i]));
    if (monitor) {
        builder.renderer_terminated_hook([monitor](const framework::WindowInfo& window, const framework::RendererTermination& report) {
            renderer_terminated_hook(*monitor, window, report);
        });
        builder.manage(monitor);
    }
    builder.plugin(std::move(plugins[10]));
    builder.plugin(std::move(plugins[11]));

    // The registry lives as long as the application: managed, and held by the dispatcher.
    auto registry = std::make_shared<commands::CommandRegistry>();
    auto installed = TRY(install_program(*registry, &builder));
    builder.manage(installed);
    builder.manage(registry);
    builder.invoke_handler(commands::command_dispatcher(registry));
    builder.setup(&setup_hook);
    return builder;
}

} // namespace merivane::app
