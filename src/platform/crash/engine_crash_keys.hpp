#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The browser engine's crash reporter as the program reaches it: whether it is active in this
// process, and the annotations (crash keys) it attaches to every report it writes. This machine
// has no engine crash reporter; the stand-in keeps the last value of each key.
namespace merivane::platform::crash {

// One per program run, made with the crash reporting that writes it; tests make their own.
// Thread-safe.
class EngineCrashKeys {
public:
    bool reporting_enabled() const { return active_.load(); }
    // Keeps the last value per key, as the engine does.
    void set(std::string_view key, std::string_view value);

    // Test-facing.
    std::optional<std::string> get(std::string_view key) const;
    void set_reporting_active(bool active) { active_.store(active); } // active unless told otherwise
    void clear();

private:
    std::atomic<bool> active_{true};
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace merivane::platform::crash
