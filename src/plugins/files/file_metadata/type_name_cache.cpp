/*
 * Finds a file's type name by its extension, asking the shell when the cache has no answer.
 */
#include "plugins/files/file_metadata/type_name_cache.hpp"

#include "plugins/files/text_case.hpp"

namespace merivane::files {
// "a.b/c.tar.gz" gives "gz" and ".bashrc" none; "name." gives an empty extension, which is not
// none.
std::optional<std::string_view> path_extension(std::string_view path) {
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string> TypeNameCache::lookup(std::string_view path) {
    auto extension = path_extension(path);
    if (!extension) return std::nullopt;
    auto key = lower_utf8(lossy_utf8(*extension));
    {
        std::lock_guard lock(mutex_);
        if (auto it = names_.find(key); it != names_.end()) return it->second;
    }
    // Asked without the lock, so two threads may both query one extension; the later store wins.
    // Blank answers are not stored and are asked for again.
    auto name = shell_->query(path);
    if (!name || name->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
    std::lock_guard lock(mutex_);
    names_[key] = *name;
    return name;
}

} // namespace merivane::files
