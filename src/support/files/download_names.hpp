#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

// The names the program gives downloaded files. One function, `safe_download_name`, decides every
// name; a name chosen in a folder stays reserved in this process until its download ends, and a
// finished file moves in without replacing anything. Any thread.
namespace merivane::files {

// A single file name from a suggestion: its last component after "/" and "\", control
// characters dropped, `<>:"|?*` as "_", no leading dots, no trailing dots or blanks, reserved
// device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, any extension) prefixed "_", at most
// 255 bytes cut on a character boundary keeping the extension; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The name a URL gives its download: the last path segment before any query or fragment,
// percent-decoded when that gives valid UTF-8, made safe.
std::string download_file_name(std::string_view url);

// The first of name, "stem (1).ext", "stem (2).ext", ... that neither exists in `folder` nor is
// reserved there. The name only, not the joined path.
std::string unique_download_name(const std::filesystem::path& folder, std::string_view name);

// Like unique_download_name, and reserves the answer until release_download_name.
std::string reserve_download_name(const std::filesystem::path& folder, std::string_view name);
void release_download_name(const std::filesystem::path& folder, std::string_view name);

// Moves the finished file `from` into `folder` under `name`, or the next free "(n)" form when the
// name was taken meanwhile; never replaces a file. Answers the name used.
Result<std::string> move_download_into_place(const std::filesystem::path& from, const std::filesystem::path& folder,
                                             std::string_view name);

} // namespace merivane::files
