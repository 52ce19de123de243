#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/type_names.hpp"

namespace merivane::files {

// The extension of a path's last component: the text after its last "."; none when there is no
// "." or the only one is the first character.
std::optional<std::string_view> path_extension(std::string_view path);

// The shell type names of one application, per lower-cased extension, for the cache's life.
// Only found names are stored; the shell is never asked while the cache lock is held.
// Thread-safe.
class TypeNameCache {
public:
    explicit TypeNameCache(std::shared_ptr<const platform::shell::TypeNames> shell = std::make_shared<platform::shell::TypeNames>())
        : shell_(std::move(shell)) {}

    // The shell type name of a path: the cached one, or the shell's answer, kept when found.
    std::optional<std::string> lookup(std::string_view path);

private:
    std::shared_ptr<const platform::shell::TypeNames> shell_;
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> names_;
};

} // namespace merivane::files
