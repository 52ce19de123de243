#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace merivane::platform::shell {

// What the system's file-open dialog is asked for.
struct FileOpenDialogRequest {
    // Label of the owning window.
    std::string owner_label;
    // Folder the dialog opens in; none: the system's choice.
    std::optional<std::filesystem::path> start_folder;
    bool multiple = false;
    // Named patterns in the dialog's order, such as {"CSV", "*.csv"}; none: every file.
    std::vector<std::pair<std::string, std::string>> filters;
};

// Shows the file-open dialog and waits for the user: the chosen paths in the dialog's order,
// or nothing when the dialog was closed or could not open. Blocking: call it from the blocking
// pool. Linux has no such dialog here: unless a pick is scripted, every dialog is cancelled.
std::optional<std::vector<std::filesystem::path>> show_file_open_dialog(const FileOpenDialogRequest& request);

namespace stand_in {
// The next dialog answers `paths` (nothing: cancelled) as the user's choice. Picks queue up in order.
void script_pick(std::optional<std::vector<std::filesystem::path>> paths);
// The dialogs shown so far, oldest first.
std::vector<FileOpenDialogRequest> shown_dialogs();
// Forgets scripted picks and shown dialogs.
void reset();
} // namespace stand_in

} // namespace merivane::platform::shell
