#include "plugins/browser/prefs.hpp"

#include "support/log.hpp"

#include <string>

namespace merivane::browser {

void set_pref(platform::engine::PreferenceTarget& target, std::string_view name, const platform::engine::PrefValue& value,
              std::string_view value_text) {
    auto set = target.set_preference(name, value);
    if (set) return;
    const auto level = set.error().has_mark(platform::engine::kUnknownPreference) ? log::Level::debug : log::Level::warn;
    log::at(level, "set_pref: CEF rejected {}={}: {}", name, value_text, set.error());
}

void set_int_pref(platform::engine::PreferenceTarget& target, std::string_view name, std::int32_t value) {
    set_pref(target, name, value, std::to_string(value));
}

void set_bool_pref(platform::engine::PreferenceTarget& target, std::string_view name, bool value) {
    set_pref(target, name, value, value ? "true" : "false");
}

void apply_global_prefs(platform::engine::Engine& engine) {
    auto manager = engine.global_preference_manager();
    if (!manager) {
        log::error("apply_global_prefs: preference_manager_get_global returned None");
        return;
    }
    set_int_pref(*manager, "performance_tuning.battery_saver_mode.state", 0);
}

void apply_profile_prefs(platform::engine::RequestContext& context) {
    set_int_pref(context, "session.restore_on_startup", 5);
    set_bool_pref(context, "download_bubble.partial_view_enabled", false);
    set_bool_pref(context, "download.prompt_for_download", true);
}

} // namespace merivane::browser
