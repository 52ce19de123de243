#include "plugins/browser/agent_read/reading.hpp"

#include <utility>

#include "support/log.hpp"

#include "plugins/browser/tab_service.hpp"
#include "support/random.hpp"

namespace merivane::browser {

std::string new_agent_read_tab_id() { return "agent-read:" + random::uuid_v4(); }

Result<> agent_read_create_tab(TabService& service, const std::string& tab_id,
                                                        const std::string& url, const AgentReadTabDescriptor& descriptor) {
    if (!service.create_agent_read_tab(tab_id, url, descriptor.profile_id, descriptor.context_id, std::nullopt,
                                       kAgentReadTabX, kAgentReadTabY, kAgentReadTabWidth, kAgentReadTabHeight))
        return std::unexpected(types::Error{502, "The browser is shutting down"});
    log::debug("[create_tab] temporary agent tab {} created for {}", tab_id, url);
    return {};
}

void AgentReadingSession::add(std::string tab_id) {
    std::lock_guard lock(mutex_);
    tabs_.push_back(std::move(tab_id));
}

void AgentReadingSession::agent_read_close_all() {
    std::vector<std::string> tabs;
    {
        std::lock_guard lock(mutex_);
        tabs = std::exchange(tabs_, {});
    }
    if (tabs.empty()) return;
    log::info("[close_all] closing {} temporary agent tab(s)", tabs.size());
    auto service = service_.lock();
    if (!service) return;
    for (const auto& id : tabs) service->close_tab(id);
}

} // namespace merivane::browser
