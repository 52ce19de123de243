#pragma once

#include <cstdint>
#include <string>

#include "platform/shell/icons.hpp"
#include "support/result.hpp"
#include "types/error.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::files {

// The next value of the process-wide counter of temporary names in the icon folder.
std::uint64_t next_icon_temp_counter();

// "{key}_{w}x{h}.png"
std::string icon_file_name(const std::string& key, std::uint32_t width, std::uint32_t height);

// Moves `source` over `target`, replacing it; the rename reaches the disk with its folder.
Result<> replace_file(const std::string& source, const std::string& target);

// Body of `get_app_for_path`: the program the shell associates with the file's extension.
Result<std::string> get_app_for_path(const platform::shell::ShellIcons& shell, const std::string& path);

// Extracts the application's best icon (the largest that is not the shell's generic program
// icon), writes it as {key}_{w}x{h}.png through a temporary sibling and returns its one Icon.
Result<std::vector<types::Icon>> generate_icons_for_app(const platform::shell::ShellIcons& shell,
                                                                             const std::string& folder,
                                                                             const std::string& key,
                                                                             const std::string& app_path);

} // namespace merivane::files
