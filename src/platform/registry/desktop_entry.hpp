#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// The program as the desktop knows it: a desktop entry in the user's applications folder and the
// user's default handlers (the XDG mime-apps list). Files only; blocking; any thread.
namespace merivane::platform::registry {

struct DesktopEntry {
    std::string id; // the file name, "merivane.desktop"
    std::string name;
    std::filesystem::path exe;
    std::vector<std::string> mime_types; // "x-scheme-handler/merivane"
    std::vector<std::string> categories;
    std::string comment;
};

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
Result<std::filesystem::path> applications_folder();
// $XDG_CONFIG_HOME/mimeapps.list, or ~/.config/mimeapps.list.
Result<std::filesystem::path> mimeapps_list();

// The entry's text: Exec is the quoted executable and %u, so that a link reaches the program as
// one argument and never through a shell.
std::string desktop_entry_text(const DesktopEntry& entry);
// Writes the entry into applications_folder() (through a temporary file and a rename); its path.
Result<std::filesystem::path> write_desktop_entry(const DesktopEntry& entry);
// Makes `desktop_id` the default for `mime_type` in mimeapps_list(), keeping everything else in it.
// The list is opened beneath its folder without following a link: a link at its name is replaced
// by a new list, never read. The list is replaced through a temporary file and a rename, keeping
// its mode; a new one is the user's alone (0600).
Result<> set_default_handler(std::string_view desktop_id, std::string_view mime_type);

} // namespace merivane::platform::registry
