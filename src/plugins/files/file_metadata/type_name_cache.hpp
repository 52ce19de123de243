#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merivane::files {

// The extension of a path's last component: the text after its last "."; none when there is no
// "." or the only one is the first character.
std::optional<std::string_view> path_extension(std::string_view path);

// The shell type name of a path, cached per lower-cased extension for the life of the process.
// Only found names are stored; the shell is never asked while the cache lock is held.
// Thread-safe.
std::optional<std::string> cached_path_lookup(std::string_view path);

} // namespace merivane::files
