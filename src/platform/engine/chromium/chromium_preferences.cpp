#include "platform/engine/chromium/chromium_preferences.hpp"

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace {

enum class PrefKind { Integer, Boolean };

struct KnownPreference {
    std::string_view name;
    PrefKind kind;
};

// Every preference the program sets; Chromium's settings page accepts each of them.
constexpr KnownPreference kKnownPreferences[] = {
    {"performance_tuning.battery_saver_mode.state", PrefKind::Integer},
    {"session.restore_on_startup", PrefKind::Integer},
    {"download_bubble.partial_view_enabled", PrefKind::Boolean},
    {"download.prompt_for_download", PrefKind::Boolean},
};

constexpr std::string_view kSettingsPage = "chrome://settings/";
constexpr std::string_view kSettingsReady = "!!(globalThis.chrome && chrome.settingsPrivate)";

std::string value_text(const PrefValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    return std::to_string(std::get<std::int32_t>(value));
}

} // namespace

Result<> check_preference(std::string_view name, const PrefValue& value) {
    for (const auto& known : kKnownPreferences) {
        if (known.name != name) continue;
        const bool boolean = std::holds_alternative<bool>(value);
        if (boolean != (known.kind == PrefKind::Boolean))
            return fail(fmt::format("{} takes {}", name, known.kind == PrefKind::Boolean ? "a boolean" : "an integer"));
        return {};
    }
    return fail(Error::marked(kUnknownPreference, Error(fmt::format("Unknown preference: {}", name))));
}

Result<> set_process_preference(const std::shared_ptr<ChromiumProcess>& process, std::string_view name, const PrefValue& value) {
    TRY(check_preference(name, value));
    if (!process || process->ended) return fail("the profile's browser process has ended");
    if (!process->settings_page)
        process->settings_page = std::make_shared<SettingsPage>(process, std::string(kSettingsPage), std::string(kSettingsReady),
                                                                ChromiumPreferenceManager::kIdleMs);
    const Json json_value = std::holds_alternative<bool>(value) ? Json(std::get<bool>(value)) : Json(std::get<std::int32_t>(value));
    process->settings_page->evaluate(
        fmt::format("chrome.settingsPrivate.setPref({}, {})", Json(std::string(name)).dump(), json_value.dump()),
        [name = std::string(name), text = value_text(value)](Result<Json> set) {
            if (!set) log::warn("[engine] Chromium did not set {}={}: {}", name, text, set.error().message());
            else if (*set != Json(true)) log::warn("[engine] Chromium refused {}={}", name, text);
        });
    return {};
}

Result<> ChromiumPreferenceManager::set_preference(std::string_view name, const PrefValue& value) {
    main_thread_.assert_on_owner_or_bind("ChromiumPreferenceManager::set_preference");
    TRY(check_preference(name, value));
    std::erase_if(values_, [&](const auto& v) { return v.first == name; });
    values_.emplace_back(std::string(name), value);
    for (const auto& process : processes_())
        if (!process->ended) TRY(set_process_preference(process, name, value));
    return {};
}

void ChromiumPreferenceManager::apply_to(const std::shared_ptr<ChromiumProcess>& process) const {
    main_thread_.assert_on_owner_or_bind("ChromiumPreferenceManager::apply_to");
    for (const auto& [name, value] : values_)
        if (auto set = set_process_preference(process, name, value); !set)
            log::warn("[engine] the global preference {} was not set in a new browser process: {}", name, set.error());
}

Result<> ChromiumRequestContext::set_preference(std::string_view name, const PrefValue& value) {
    return set_process_preference(process_, name, value);
}

} // namespace merivane::platform::engine::chromium
