/*
 * Answers icon and association lookups from maps that the setters fill, and loads the generic
 * program icons through the drawing code on first use. One mutex guards all of this state, and
 * results are returned as copies, so a caller's list is unaffected by later setters or clear().
 */
#include "platform/shell/icons.hpp"

#include "platform/drawing/gdi.hpp"
#include "platform/drawing/icon_bitmaps.hpp"

namespace merivane::platform::shell {
namespace {

// Gives an empty value for an unknown key without inserting it. The maps' transparent std::less<>
// lets the string_view be looked up without building a string. Callers hold the lock until the
// copy is made.
template <class Map>
auto find_or(const Map& map, std::string_view key) -> typename Map::mapped_type {
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

} // namespace

std::vector<ShellIcon> ShellIcons::extract_resource_icons(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return find_or(resources_, path);
}
std::vector<ShellIcon> ShellIcons::shell_file_icons(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return find_or(shell_, path);
}
std::vector<RgbaImage> ShellIcons::generic_program_icons() const {
    std::lock_guard lock(mutex_);
    // The flag, not an empty list, decides whether to load, so a load that found no icons is not
    // repeated. The mutex stays held while loading, so concurrent first callers wait and share one
    // result.
    if (!generic_loaded_) {
        drawing::Gdi gdi;
        drawing::IconBitmaps icons(gdi);
        generic_ = drawing::load_generic_exe_icons(icons);
        generic_loaded_ = true;
    }
    return generic_;
}
// The match is exact, including the dot and the case: an entry for ".txt" is not found by "txt" or
// ".TXT".
std::optional<std::string> ShellIcons::program_for_extension(std::string_view dotted_extension) const {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(dotted_extension);
    if (it == programs_.end()) return std::nullopt;
    return it->second;
}

void ShellIcons::set_resource_icons(std::string path, std::vector<ShellIcon> icons) {
    std::lock_guard lock(mutex_);
    resources_[std::move(path)] = std::move(icons);
}
void ShellIcons::set_shell_file_icons(std::string path, std::vector<ShellIcon> icons) {
    std::lock_guard lock(mutex_);
    shell_[std::move(path)] = std::move(icons);
}
void ShellIcons::set_generic_program_icons(std::vector<RgbaImage> icons) {
    std::lock_guard lock(mutex_);
    generic_ = std::move(icons);
    // Marking the icons as loaded keeps the next read from replacing them, even when the given
    // list is empty.
    generic_loaded_ = true;
}
void ShellIcons::set_program_for_extension(std::string dotted_extension, std::string program) {
    std::lock_guard lock(mutex_);
    programs_[std::move(dotted_extension)] = std::move(program);
}
void ShellIcons::clear() {
    std::lock_guard lock(mutex_);
    resources_.clear();
    shell_.clear();
    generic_.clear();
    // Lets the next generic_program_icons() call load afresh instead of returning the emptied
    // list.
    generic_loaded_ = false;
    programs_.clear();
}

} // namespace merivane::platform::shell
