#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

// Where a browser profile's data lives: "<root>/<id>" in the engine's root cache folder (the
// "User Data" folder), for an id of ASCII letters, digits, '_' and '-' only. Any thread; the
// former layout's move runs once, at start, before any profile opens.
namespace merivane::browser {

// The folders the engine keeps beside the profiles: never a profile's id.
inline constexpr std::string_view kReservedProfileFolders[] = {"Engine", "Profiles"};

// The profile's folder (not created); "invalid profile id: {id}" (quoted) for any other id.
Result<std::filesystem::path> profile_folder(const std::filesystem::path& root, std::string_view profile_id);

// Moves the folders of the former layout ("<root>/Profiles/<id>", an id with other characters
// hex-encoded as "x<hex>") to "<root>/<id>", keeping everything in them; a folder whose id is
// refused now, or whose new place is taken, stays where it is (logged). "Profiles" goes once empty.
void move_former_profile_folders(const std::filesystem::path& root);

} // namespace merivane::browser
