#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"

namespace merivane::agent {

// The system's file-open dialog for several files, owned by the window `owner_label`, opened in
// `start` when given: the chosen paths, or nothing when the user cancelled. Blocking.
std::optional<std::vector<std::filesystem::path>> pick_files_with_system_dialog(
    const framework::AppHandle& app, const std::string& owner_label, const std::optional<std::filesystem::path>& start);

} // namespace merivane::agent
