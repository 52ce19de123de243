#pragma once

#include <functional>
#include <memory>

#include "commands/ports/page_reading_ports.hpp"

namespace merivane::browser {

class TabService;

// The agent's page reading over the tab service `service_of` answers when called; without one (no
// engine runs) no tab is live, no reading tab opens and scripts are dropped.
commands::ports::AgentPageReading agent_page_reading(std::function<std::shared_ptr<TabService>()> service_of);

} // namespace merivane::browser
