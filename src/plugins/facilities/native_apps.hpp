#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

// The installed applications of the user: the desktop entries of the XDG data folders stand in
// for the Start Menu. Nothing here ever runs an entry's command line.
namespace merivane::facilities {

// Display name to program path.
using AppIndex = std::map<std::string, std::string>;

struct AppIndexSources {
    // Searched in order; a later folder's entry replaces an equal name of an earlier one.
    std::vector<std::filesystem::path> application_folders;
    // The folders of PATH, for programs named without a folder.
    std::vector<std::filesystem::path> search_path;
};

// $XDG_DATA_DIRS (default /usr/local/share:/usr/share), then $XDG_DATA_HOME (default
// ~/.local/share), each with "applications"; PATH split at ':'.
AppIndexSources app_index_sources_from_environment();

// Builds an index: shown entries of Type=Application whose Exec program is an existing executable,
// without "uninstall" in the lower-cased name or program path.
AppIndex build_app_index(const AppIndexSources& sources);

// The process's index, built from the environment on first use and kept.
const AppIndex& app_index();

// {"status": "OK", "data": [{"app_name", "exe_path", "icon_path"}...]}, in name order; an icon
// that cannot be produced is null.
Json os_application_list(const AppIndex& index,
                         const std::function<std::optional<std::string>(const std::string& exe)>& icon_path);

// The system's text for the calling thread's last error code.
std::string format_last_error();

} // namespace merivane::facilities
