#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::files {

// How the non-Unicode strings of a shortcut are decoded.
enum class LinkStringDecoding { Utf16Le, Windows1252 };

// What the link resolution takes from a Shell Link (.lnk) file.
struct ShellLink {
    std::uint32_t flags = 0;
    bool has_link_info = false;
    std::optional<std::string> local_base_path; // LinkInfo's, when the LinkInfo has one
    std::optional<std::string> name;
    std::optional<std::string> relative_path;
    std::optional<std::string> working_dir;
    std::optional<std::string> arguments;
    std::optional<std::string> icon_location;
};

// Parses the published Shell Link binary format: header, optional target ID list, LinkInfo and
// string data (extra data is not read). Every offset and count is checked against the bytes;
// any inconsistency is a failure, never a read outside `bytes`.
Result<ShellLink> parse_shell_link(std::string_view bytes, LinkStringDecoding decoding);

} // namespace merivane::files
