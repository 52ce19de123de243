#include "plugins/agent/runtime/file_picker.hpp"

#include "framework/app_handle.hpp"
#include "platform/shell/file_open_dialog.hpp"

namespace merivane::agent {

PickedFiles pick_files_with_system_dialog(const framework::AppHandle& app, const std::string& owner_label,
                                          const std::optional<std::filesystem::path>& start) {
    // The application's dialog (the agent's install makes it); without one no dialog can open.
    auto dialog = app.state<platform::shell::FileOpenDialog>();
    if (!dialog) return fail("the application has no file-open dialog");
    return dialog->choose({.owner_label = owner_label, .start_folder = start, .multiple = true});
}

} // namespace merivane::agent
