#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/settings.hpp"

namespace merivane::browser {

struct CefSwitchInputs {
    std::optional<std::filesystem::path> log_file; // nothing when the log file cannot be prepared
    bool window_animations_off = false;
    std::string locale = "en-US";                  // "en-US" or "ru-RU"
    std::string accept_language = "en-US,en";
};

// The engine switches set at start, in order.
std::vector<platform::engine::CommandLineSwitch> cef_command_line_args(const CefSwitchInputs& inputs);

// The user-data folder joined with "merivane-cef".
std::filesystem::path cef_root_cache_path(const std::filesystem::path& user_data_folder);

} // namespace merivane::browser
