#include "plugins/files/file_metadata/type_name_cache.hpp"

#include <map>
#include <mutex>

#include "platform/shell/type_names.hpp"
#include "plugins/files/text_case.hpp"

namespace merivane::files {
namespace {

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> names;
};
Cache& cache() {
    static Cache c;
    return c;
}

} // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string> cached_path_lookup(std::string_view path) {
    auto extension = path_extension(path);
    if (!extension) return std::nullopt;
    auto key = lower_utf8(lossy_utf8(*extension));
    auto& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (auto it = c.names.find(key); it != c.names.end()) return it->second;
    }
    auto name = platform::shell::query_type_name(path);
    if (!name || name->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
    std::lock_guard lock(c.mutex);
    c.names[key] = *name;
    return name;
}

} // namespace merivane::files
