#include "plugins/browser/initialization.hpp"

#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::browser {

namespace {

constexpr std::string_view kFallbackCacheFolder = "merivane-cef";

std::string accept_language_value(const EngineSettingsSource& source, const std::optional<std::string>& tag,
                                  bool russian) {
    if (tag)
        if (auto list = source.accept_language_for(*tag)) return *list;
    if (auto list = source.accept_language_for(russian ? "ru-RU" : "en-US")) return *list;
    return "en-US,en";
}

} // namespace

bool locale_tag_is_russian(std::optional<std::string_view> tag) {
    if (!tag) return false;
    auto language = tag->substr(0, tag->find('-'));
    return ascii::iequals(language, "ru");
}

std::filesystem::path cef_root_cache_path(const EngineSettingsSource& source) {
    return cef_root_cache_path(source.user_data_path());
}

std::filesystem::path cef_root_cache_path(const Result<std::filesystem::path>& user_data) {
    if (user_data) return *user_data;
    auto fallback = std::filesystem::temp_directory_path() / kFallbackCacheFolder;
    log::error("cef_root_cache_path: failed to resolve User Data ({}); falling back to {} \u2014 profiles/sessions "
               "will not persist this run",
               user_data.error().render(), fallback.string());
    return fallback;
}

std::vector<platform::engine::CommandLineSwitch> cef_command_line_args(const EngineSettingsSource& source) {
    const std::optional<std::string> tag = source.system_locale_tag();
    const bool russian = locale_tag_is_russian(tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    std::vector<platform::engine::CommandLineSwitch> out{
        {"force-light-mode", std::nullopt},
        {"disable-component-update", std::nullopt},
        {"lang", russian ? "ru-RU" : "en-US"},
        {"accept-lang", accept_language_value(source, tag, russian)},
        {"disable-background-timer-throttling", std::nullopt},
        {"disable-renderer-backgrounding", std::nullopt},
        {"disable-backgrounding-occluded-windows", std::nullopt},
        {"animation-duration-scale", "0"},
        {"wm-window-animations-disabled", std::nullopt},
    };
    const Result<std::filesystem::path> logs = source.logs_path();
    if (!logs) {
        log::warn("cef_command_line_args: CEF log file disabled: {}", logs.error().render());
        return out;
    }
    const std::string stamp = source.launch_stamp();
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

platform::engine::EngineSettings build_engine_settings(EngineSettingsSource source, std::string_view log_level) {
    const auto whole = commands::whole_host(std::move(source));
    platform::engine::EngineSettings settings;
    settings.command_line_args = cef_command_line_args(whole);
    settings.log_severity = cef_log_severity(log_level);
    settings.root_cache_path = cef_root_cache_path(whole).string();
    return settings;
}

} // namespace merivane::browser
