#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "plugins/agent/agent_ports.hpp"

namespace merivane::agent {

// The system's file-open dialog for several files, owned by the window `owner_label`, opened in
// `start` when given: each selection, nothing when the user cancelled, or the dialog's failure
// (also when the application has no dialog). Blocking.
PickedFiles pick_files_with_system_dialog(const framework::AppHandle& app, const std::string& owner_label,
                                          const std::optional<std::filesystem::path>& start);

} // namespace merivane::agent
