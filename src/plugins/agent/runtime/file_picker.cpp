#include "plugins/agent/runtime/file_picker.hpp"

#include "framework/app_handle.hpp"
#include "platform/shell/file_open_dialog.hpp"

namespace merivane::agent {

std::optional<std::vector<std::filesystem::path>> pick_files_with_system_dialog(
    const framework::AppHandle& app, const std::string& owner_label, const std::optional<std::filesystem::path>& start) {
    // The application's dialog (the agent's install makes it); without one no dialog can open.
    auto dialog = app.state<platform::shell::FileOpenDialog>();
    if (!dialog) return std::nullopt;
    return dialog->show({.owner_label = owner_label, .start_folder = start, .multiple = true});
}

} // namespace merivane::agent
