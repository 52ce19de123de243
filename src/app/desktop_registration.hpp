#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// The program's registration with a Linux desktop: the desktop entry "merivane.desktop" opens the
// program's links (made their default handler) and lists web pages, SVG and PDF files and the
// http, https, ftp and mailto links, so that the desktop offers it as a browser; the default
// browser stays the user's choice. A link reaches the program as the argument of a new start,
// which forwards it to the running one.
namespace merivane::app {

inline constexpr std::string_view desktop_entry_id = "merivane.desktop";

// The entry's MimeType list: `scheme`'s links first, then the browser's types.
std::vector<std::string> desktop_entry_mime_types(std::string_view scheme);

// Writes the entry for `exe`, makes it the default for `scheme` links only and tells the desktop's
// database of handlers (update-desktop-database, where installed); the entry's path.
Result<std::filesystem::path> register_with_desktop(std::string_view scheme, const std::filesystem::path& exe, const std::string& name);

// Whether this start has a desktop session to register with (a local session bus); `why_not` says
// why not.
bool desktop_session(std::string* why_not = nullptr);

// At start: the registration for the running executable, its outcome logged.
void register_with_desktop(std::string_view scheme, const std::string& name);

} // namespace merivane::app
