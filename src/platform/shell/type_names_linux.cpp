#include "platform/shell/type_names.hpp"

namespace merivane::platform::shell {
namespace {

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

std::optional<std::string> TypeNames::query(std::string_view path) const {
    ++queries_;
    std::lock_guard lock(mutex_);
    auto it = names_.find(ascii_lower(extension_of(path)));
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

void TypeNames::set(std::string extension, std::string name) {
    std::lock_guard lock(mutex_);
    names_[ascii_lower(extension)] = std::move(name);
}

void TypeNames::clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
}

} // namespace merivane::platform::shell
