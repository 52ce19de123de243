#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/settings.hpp"
#include "plugins/browser/environment.hpp"

namespace merivane::browser {

// True when the tag's language (the text before its first "-", ASCII letters lowered) is "ru".
bool locale_tag_is_russian(std::optional<std::string_view> tag);

// The engine's root cache folder: the "User Data" folder itself, or, when it cannot be resolved,
// the system temporary folder joined with "merivane-cef" for this run (not created here).
std::filesystem::path cef_root_cache_path(const BrowserEnvironment& env);

// The extra engine switches, in order: ten, or nine when the logs folder does not resolve.
std::vector<platform::engine::CommandLineSwitch> cef_command_line_args(const BrowserEnvironment& env);

// The engine's log severity for a level name ("off", "error", "warn", "info", "debug", "trace").
int cef_log_severity(std::string_view level);

// Everything the engine starts with.
platform::engine::EngineSettings build_engine_settings(const BrowserEnvironment& env, std::string_view log_level);

} // namespace merivane::browser
