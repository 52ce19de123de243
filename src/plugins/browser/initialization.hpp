#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/engine/settings.hpp"
#include "support/result.hpp"

namespace merivane::browser {

// What the engine's settings read of the program, every member set: folders, locale and launch stamp.
struct EngineSettingsSource {
    static constexpr std::string_view host_name = "EngineSettingsSource";
    // The "User Data" folder under the local data root, created when missing.
    std::function<Result<std::filesystem::path>()> user_data_path;
    // The logs folder, created when missing.
    std::function<Result<std::filesystem::path>()> logs_path;
    // The system's locale tag ("ru-RU"), nothing when it reports none.
    std::function<std::optional<std::string>()> system_locale_tag;
    // The locale table's Accept-Language list for a tag, nothing for a tag it does not hold.
    std::function<std::optional<std::string>(std::string_view tag)> accept_language_for;
    // The run's launch stamp ("%Y-%m-%d_%H-%M-%S"), shared with the application's log file.
    std::function<std::string()> launch_stamp;
};
MERIVANE_PORT_MEMBERS(EngineSettingsSource, user_data_path, logs_path, system_locale_tag, accept_language_for,
                      launch_stamp)

// True when the tag's language (the text before its first "-", ASCII letters lowered) is "ru".
bool locale_tag_is_russian(std::optional<std::string_view> tag);

// The engine's root cache folder: the "User Data" folder itself, or, when it cannot be resolved,
// the system temporary folder joined with "merivane-cef" for this run (not created here).
std::filesystem::path cef_root_cache_path(const Result<std::filesystem::path>& user_data);
std::filesystem::path cef_root_cache_path(const EngineSettingsSource& source);

// The extra engine switches, in order: ten, or nine when the logs folder does not resolve.
std::vector<platform::engine::CommandLineSwitch> cef_command_line_args(const EngineSettingsSource& source);

// The engine's log severity for a level name ("off", "error", "warn", "info", "debug", "trace").
int cef_log_severity(std::string_view level);

// Everything the engine starts with; a source with a member unset is a panic naming it.
platform::engine::EngineSettings build_engine_settings(EngineSettingsSource source, std::string_view log_level);

} // namespace merivane::browser
