#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "types/error.hpp"

namespace merivane::browser {

class TabService;

// The profile and optional context a temporary reading tab is created under.
struct AgentReadTabDescriptor {
    std::string profile_id;
    std::optional<std::string> context_id;
};

// Temporary reading tabs sit off screen and are never shown.
inline constexpr std::int32_t kAgentReadTabX = -10000;
inline constexpr std::int32_t kAgentReadTabY = -10000;
inline constexpr std::int32_t kAgentReadTabWidth = 1280;
inline constexpr std::int32_t kAgentReadTabHeight = 800;

// "agent-read:" and a new random UUID.
std::string new_agent_read_tab_id();

// Creates a hidden agent-read tab (no popups, prompts or media); 502 while the browser shuts down.
Result<> agent_read_create_tab(TabService& service, const std::string& tab_id,
                                                        const std::string& url, const AgentReadTabDescriptor& descriptor);

// The temporary tabs one reading session opened; they are closed when it ends. Any thread.
class AgentReadingSession {
public:
    explicit AgentReadingSession(std::weak_ptr<TabService> service) : service_(std::move(service)) {}
    ~AgentReadingSession() { agent_read_close_all(); }
    AgentReadingSession(const AgentReadingSession&) = delete;
    AgentReadingSession& operator=(const AgentReadingSession&) = delete;

    void add(std::string tab_id);
    // Closes every listed tab, in the order added, and empties the list.
    void agent_read_close_all();

private:
    std::weak_ptr<TabService> service_;
    std::mutex mutex_;
    std::vector<std::string> tabs_;
};

} // namespace merivane::browser
