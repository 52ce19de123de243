#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace merivane::browser {

// The tabs shown and waiting for a presented frame, and the frame probes' message ids. Any thread:
// its own lock, which the tab store may hold around it (never the other way round).
class AwaitedFrames {
public:
    void await(std::string_view id) {
        std::lock_guard lock(mutex_);
        ids_.emplace(id);
    }
    void forget(std::string_view id) {
        std::lock_guard lock(mutex_);
        if (auto it = ids_.find(id); it != ids_.end()) ids_.erase(it);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        ids_.clear();
    }
    bool awaits(std::string_view id) const {
        std::lock_guard lock(mutex_);
        return ids_.contains(id);
    }
    // From 1000000 (clear of the engine's own DevTools ids); each probe takes one.
    std::int32_t next_message_id() { return messages_.fetch_add(1, std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> ids_;
    std::atomic<std::int32_t> messages_{1000000};
};

} // namespace merivane::browser
