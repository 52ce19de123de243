/*
 * Models the hive as a flat map from full key path to that key's named values, so parents exist
 * only as shorter paths of their own. create_key has to come before set_string, which does not
 * create keys. Calls that change the hive take the mutex and then return the injected failure
 * before touching anything, so a failed call leaves both map and write log as they were. value()
 * and writes() ignore that failure.
 */
#include "platform/registry/registry.hpp"

#include <fmt/format.h>

namespace merivane::platform::registry {

Result<> Registry::create_key(std::string_view path) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    std::string_view rest = path;
    std::string prefix;
    // Each pass extends the prefix by one segment: `A\B` adds `A`, then `A\B`. operator[] inserts
    // only what is absent, so existing keys keep their values. An empty path creates nothing.
    while (!rest.empty()) {
        auto sep = rest.find('\\');
        if (!prefix.empty()) prefix += '\\';
        prefix += rest.substr(0, sep);
        keys_[prefix];
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return {};
}

Result<> Registry::set_string(std::string_view key, std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    auto it = keys_.find(std::string(key));
    if (it == keys_.end()) return fail(fmt::format("the key {} does not exist", key));
    it->second[std::string(name)] = std::string(value);
    // Logged once per call, even when the value is unchanged, while the map keeps just the latest
    // one.
    writes_.push_back({std::string(key), std::string(name), std::string(value)});
    return {};
}

std::optional<std::string> Registry::value(std::string_view key, std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(std::string(key));
    if (it == keys_.end()) return std::nullopt;
    auto v = it->second.find(std::string(name));
    if (v == it->second.end()) return std::nullopt;
    return v->second;
}

Result<Registry::Deleted> Registry::delete_value(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    auto it = keys_.find(std::string(key));
    if (it == keys_.end()) return Deleted::NoKey;
    return it->second.erase(std::string(name)) ? Deleted::Value : Deleted::NoValue;
}

std::vector<RegistryWrite> Registry::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void Registry::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

void Registry::clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    writes_.clear();
    failure_.reset();
}

} // namespace merivane::platform::registry
