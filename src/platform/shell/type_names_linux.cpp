#include "platform/shell/type_names.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace merivane::platform::shell {
namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> names;
    std::atomic<std::size_t> queries{0};
};
Table& table() {
    static Table t;
    return t;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view extension_of(std::string_view path) {
    auto name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

} // namespace

std::optional<std::string> query_type_name(std::string_view path) {
    auto& t = table();
    ++t.queries;
    std::lock_guard lock(t.mutex);
    auto it = t.names.find(ascii_lower(extension_of(path)));
    if (it == t.names.end()) return std::nullopt;
    return it->second;
}

void set_type_name(std::string extension, std::string name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.names[ascii_lower(extension)] = std::move(name);
}

void clear_type_names() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.names.clear();
}

std::size_t type_name_queries() { return table().queries.load(); }

} // namespace merivane::platform::shell
