#include "plugins/agent/attachments/attachment_registry.hpp"

#include <algorithm>

#include "support/random.hpp"

namespace merivane::agent {

std::string AgentAttachmentRegistry::register_file(std::filesystem::path canonical, std::string window_label) {
    std::string id = random::uuid_v4();
    const auto now = now_();
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.registered_at > kAttachmentLifetime; });
    while (entries_.size() >= kMaxAttachmentEntries)
        entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.registered_at < b.second.registered_at;
        }));
    entries_.insert_or_assign(id, Entry{std::move(canonical), std::move(window_label), now});
    return id;
}

AgentResult<std::filesystem::path> AgentAttachmentRegistry::resolve(const std::string& id, const std::string& window_label) const {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return agent_fail(4650, "Unknown or expired attachment");
    if (it->second.window_label != window_label) return agent_fail(4651, "Attachment was not selected by this window");
    if (now - it->second.registered_at > kAttachmentLifetime)
        return agent_fail(4652, "Attachment selection has expired, pick the file again");
    return it->second.path;
}

std::shared_ptr<AgentAttachmentRegistry> attachment_registry_new() { return std::make_shared<AgentAttachmentRegistry>(); }

} // namespace merivane::agent
