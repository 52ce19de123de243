#include "plugins/agent/runtime/file_picker.hpp"

#include "platform/shell/file_open_dialog.hpp"

namespace merivane::agent {

std::optional<std::vector<std::filesystem::path>> pick_files_with_system_dialog(
    const framework::AppHandle&, const std::string& owner_label, const std::optional<std::filesystem::path>& start) {
    return platform::shell::show_file_open_dialog({.owner_label = owner_label, .start_folder = start, .multiple = true});
}

} // namespace merivane::agent
