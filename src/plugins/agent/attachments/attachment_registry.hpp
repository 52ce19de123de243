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
#include "plugins/agent/runtime/documents.hpp"

namespace merivane::agent {

inline constexpr std::chrono::seconds kAttachmentLifetime{600};
// Entries kept at most: each holds its file open. Past it the oldest entry goes first.
inline constexpr std::size_t kMaxAttachmentEntries = 256;

// Files picked or dropped for an agent chat, by opaque attachment id: each id resolves to its
// canonical path, and the file as opened when it was chosen, for one window label, until it is
// older than 600 s. One mutex, held only for a lookup or a sweep and insert. Lives as long as
// the application.
class AgentAttachmentRegistry {
public:
    using Clock = std::chrono::steady_clock;
    explicit AgentAttachmentRegistry(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    // Sweeps expired entries (and the oldest beyond kMaxAttachmentEntries), then stores the file
    // under a new random id. Never fails.
    std::string register_file(AttachedFile file, std::string window_label);
    // 4650 unknown id, 4651 another window's (tested before the age), 4652 expired. The file
    // shares the entry's descriptor; the entry stays.
    AgentResult<AttachedFile> resolve(const std::string& id, const std::string& window_label) const;

private:
    struct Entry {
        AttachedFile file;
        std::string window_label;
        Clock::time_point registered_at;
    };
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

std::shared_ptr<AgentAttachmentRegistry> attachment_registry_new();

} // namespace merivane::agent
