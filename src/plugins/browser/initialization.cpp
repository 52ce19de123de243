#include "plugins/browser/initialization.hpp"

#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::browser {

namespace {

constexpr std::string_view kFallbackCacheFolder = "merivane-cef";

std::string accept_language_value(const BrowserEnvironment& env, const std::optional<std::string>& tag, bool russian) {
    if (env.accept_language_for) {
        if (tag)
            if (auto list = env.accept_language_for(*tag)) return *list;
        if (auto list = env.accept_language_for(russian ? "ru-RU" : "en-US")) return *list;
    }
    return "en-US,en";
}

} // namespace

bool locale_tag_is_russian(std::optional<std::string_view> tag) {
    if (!tag) return false;
    auto language = tag->substr(0, tag->find('-'));
    return ascii::iequals(language, "ru");
}

std::filesystem::path cef_root_cache_path(const BrowserEnvironment& env) {
    Result<std::filesystem::path> user_data = fail("no user-data folder");
    if (env.user_data_path) user_data = env.user_data_path();
    if (user_data) return *user_data;
    auto fallback = std::filesystem::temp_directory_path() / kFallbackCacheFolder;
    log::error("cef_root_cache_path: failed to resolve User Data ({}); falling back to {} \u2014 profiles/sessions "
               "will not persist this run",
               user_data.error().render(), fallback.string());
    return fallback;
}

std::vector<platform::engine::CommandLineSwitch> cef_command_line_args(const BrowserEnvironment& env) {
    const std::optional<std::string> tag = env.system_locale_tag ? env.system_locale_tag() : std::nullopt;
    const bool russian = locale_tag_is_russian(tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    std::vector<platform::engine::CommandLineSwitch> out{
        {"force-light-mode", std::nullopt},
        {"disable-component-update", std::nullopt},
        {"lang", russian ? "ru-RU" : "en-US"},
        {"accept-lang", accept_language_value(env, tag, russian)},
        {"disable-background-timer-throttling", std::nullopt},
        {"disable-renderer-backgrounding", std::nullopt},
        {"disable-backgrounding-occluded-windows", std::nullopt},
        {"animation-duration-scale", "0"},
        {"wm-window-animations-disabled", std::nullopt},
    };
    Result<std::filesystem::path> logs = fail("no logs folder");
    if (env.logs_path) logs = env.logs_path();
    if (!logs) {
        log::warn("cef_command_line_args: CEF log file disabled: {}", logs.error().render());
        return out;
    }
    const std::string stamp = env.launch_stamp ? env.launch_stamp() : std::string();
    out.push_back({"log-file", (*logs / ("cef_logs_" + stamp + ".log")).string()});
    return out;
}

int cef_log_severity(std::string_view level) {
    if (level == "off") return 99;
    if (level == "error") return 4;
    if (level == "warn") return 3;
    if (level == "info") return 2;
    if (level == "debug" || level == "trace") return 1;
    return 3;
}

platform::engine::EngineSettings build_engine_settings(const BrowserEnvironment& env, std::string_view log_level) {
    platform::engine::EngineSettings settings;
    settings.command_line_args = cef_command_line_args(env);
    settings.log_severity = cef_log_severity(log_level);
    settings.root_cache_path = cef_root_cache_path(env).string();
    return settings;
}

} // namespace merivane::browser
