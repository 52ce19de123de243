/*
 * Looks up type names by the lowercased extension of a path, without touching the file system.
 */
#include "platform/shell/type_names.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::shell {
namespace {

// Cutting the folder first keeps "/a.d/file" from yielding "d/file". "x.tar.gz" gives "gz", while
// ".profile" and "name." give an empty extension.
std::string_view extension_of(std::string_view path) {
    auto name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

} // namespace

std::optional<std::string> TypeNames::query(std::string_view path) const {
    // Counted before the lookup, so misses count too; clear() leaves the count alone.
    ++queries_;
    std::lock_guard lock(mutex_);
    auto it = names_.find(ascii::lower(extension_of(path)));
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

void TypeNames::set(std::string extension, std::string name) {
    std::lock_guard lock(mutex_);
    // Keys carry no leading dot, because query() searches with the text after the last one.
    names_[ascii::lower(extension)] = std::move(name);
}

void TypeNames::clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
}

} // namespace merivane::platform::shell
