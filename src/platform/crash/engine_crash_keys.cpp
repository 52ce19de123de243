#include "platform/crash/engine_crash_keys.hpp"

namespace merivane::platform::crash {

void EngineCrashKeys::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> EngineCrashKeys::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void EngineCrashKeys::clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
}

} // namespace merivane::platform::crash
