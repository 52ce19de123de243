#include "platform/crash/engine_crash_keys.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace merivane::platform::crash {

namespace {

struct Keys {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
};

Keys& keys() {
    static Keys k;
    return k;
}

std::atomic<bool> g_active{true};

} // namespace

bool engine_crash_reporting_enabled() { return g_active.load(); }

void set_engine_crash_key(std::string_view key, std::string_view value) {
    auto& k = keys();
    std::lock_guard lock(k.mutex);
    k.values.insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> engine_crash_key(std::string_view key) {
    auto& k = keys();
    std::lock_guard lock(k.mutex);
    auto it = k.values.find(key);
    if (it == k.values.end()) return std::nullopt;
    return it->second;
}

void set_engine_crash_reporting_active(bool active) { g_active.store(active); }

void clear_engine_crash_keys() {
    auto& k = keys();
    std::lock_guard lock(k.mutex);
    k.values.clear();
}

} // namespace merivane::platform::crash
