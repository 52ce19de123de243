#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

// The run-time engine preferences. Main thread (the engine's targets check it). Refusals are
// logged, never returned: one the engine build does not know (kUnknownPreference) at debug level,
// any other at warning level.
void set_pref(platform::engine::PreferenceTarget& target, std::string_view name, const platform::engine::PrefValue& value,
              std::string_view value_text);
void set_int_pref(platform::engine::PreferenceTarget& target, std::string_view name, std::int32_t value);
void set_bool_pref(platform::engine::PreferenceTarget& target, std::string_view name, bool value);

// The global preference, once the application is ready.
void apply_global_prefs(platform::engine::Engine& engine);
// The three per-profile preferences, in order, on a context that finished initialising.
void apply_profile_prefs(platform::engine::RequestContext& context);

} // namespace merivane::browser
