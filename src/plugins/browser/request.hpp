#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

// What a tab's requests carry, copied from its entry when a request's handler is made: the
// user-agent override, and whether the tab is read for the agent (optional types are not fetched).
struct TabRequestSettings {
    std::optional<std::string> user_agent;
    bool agent_read = false;
};

// Resource types an agent-read tab never fetches: image, font, media, prefetch, favicon, ping.
bool is_heavy_resource_type(int resource_type);

// A request handler over the settings; without settings (the tab left the store) it changes
// nothing and intercepts nothing. Its fields never change, so any thread may use it.
platform::engine::Ref<platform::engine::ResourceRequestHandler> make_resource_request_handler(
    std::optional<TabRequestSettings> settings);

// An open-in-new-tab request opens at once for a new foreground tab (3) or a new window (6).
bool open_now_for_disposition(int disposition);

// A renderer's end that asks for a crash-dump upload: abnormal termination (0), crashed (2), out
// of memory (3).
bool renderer_termination_reports_crash(int status);
inline constexpr std::chrono::seconds kCrashDumpPassDelay{61};

} // namespace merivane::browser
