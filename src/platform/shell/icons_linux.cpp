#include "platform/shell/icons.hpp"

#include <map>
#include <mutex>

namespace merivane::platform::shell {
namespace {

struct Tables {
    std::mutex mutex;
    std::map<std::string, std::vector<ShellIcon>, std::less<>> resources;
    std::map<std::string, std::vector<ShellIcon>, std::less<>> shell;
    std::vector<RgbaImage> generic;
    std::map<std::string, std::string, std::less<>> programs;
};
Tables& tables() {
    static Tables t;
    return t;
}

template <class Map>
auto find_or(Map& map, std::string_view key) -> typename Map::mapped_type {
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

} // namespace

std::vector<ShellIcon> extract_resource_icons(std::string_view path) {
    std::lock_guard lock(tables().mutex);
    return find_or(tables().resources, path);
}
std::vector<ShellIcon> shell_file_icons(std::string_view path) {
    std::lock_guard lock(tables().mutex);
    return find_or(tables().shell, path);
}
std::vector<RgbaImage> generic_program_icons() {
    std::lock_guard lock(tables().mutex);
    return tables().generic;
}
std::optional<std::string> program_for_extension(std::string_view dotted_extension) {
    std::lock_guard lock(tables().mutex);
    auto it = tables().programs.find(dotted_extension);
    if (it == tables().programs.end()) return std::nullopt;
    return it->second;
}

void set_resource_icons(std::string path, std::vector<ShellIcon> icons) {
    std::lock_guard lock(tables().mutex);
    tables().resources[std::move(path)] = std::move(icons);
}
void set_shell_file_icons(std::string path, std::vector<ShellIcon> icons) {
    std::lock_guard lock(tables().mutex);
    tables().shell[std::move(path)] = std::move(icons);
}
void set_generic_program_icons(std::vector<RgbaImage> icons) {
    std::lock_guard lock(tables().mutex);
    tables().generic = std::move(icons);
}
void set_program_for_extension(std::string dotted_extension, std::string program) {
    std::lock_guard lock(tables().mutex);
    tables().programs[std::move(dotted_extension)] = std::move(program);
}
void clear_icon_tables() {
    std::lock_guard lock(tables().mutex);
    tables().resources.clear();
    tables().shell.clear();
    tables().generic.clear();
    tables().programs.clear();
}

} // namespace merivane::platform::shell
