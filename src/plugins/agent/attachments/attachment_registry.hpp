#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/agent/agent_error.hpp"

namespace merivane::agent {

inline constexpr std::chrono::seconds kAttachmentLifetime{600};
// Entries kept at most, whatever registrations a page makes. Past it the oldest entry goes first.
inline constexpr std::size_t kMaxAttachmentEntries = 256;

// Files picked or dropped for an agent chat, by opaque attachment id: each id resolves to its
// canonical path, for one window label, until it is older than 600 s. No file is held open: each
// ask opens the path again (open_user_attachment), so it reads the file as it is then. One
// mutex, held only for a lookup or a sweep and insert. Lives as long as the application.
class AgentAttachmentRegistry {
public:
    using Clock = std::chrono::steady_clock;
    explicit AgentAttachmentRegistry(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    // Sweeps expired entries (and the oldest beyond kMaxAttachmentEntries), then stores the
    // canonical path under a new random id. Never fails.
    std::string register_file(std::filesystem::path canonical, std::string window_label);
    // 4650 unknown id, 4651 another window's (tested before the age), 4652 expired; else a copy
    // of the path. The entry stays.
    AgentResult<std::filesystem::path> resolve(const std::string& id, const std::string& window_label) const;

private:
    struct Entry {
        std::filesystem::path path;
        std::string window_label;
        Clock::time_point registered_at;
    };
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

std::shared_ptr<AgentAttachmentRegistry> attachment_registry_new();

} // namespace merivane::agent
