#pragma once

#include <memory>

#include "plugins/browser/environment.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::browser {

// The process's tab service, once an engine runs; nothing before. Any thread.
std::shared_ptr<TabService> tab_service();
// Installs (or, with nullptr, removes) the process's tab service.
void set_tab_service(std::shared_ptr<TabService> service);

// The tab events as the program sends them: through the application handle, nothing before it is set.
std::shared_ptr<TabEvents> app_tab_events();

// The bodies of the tab commands and `sync_active_context`. Without a tab service the tab
// commands answer as for tabs the store does not hold (creation answers false).
void register_commands(commands::CommandRegistry& registry, BrowserEnvironment env);

} // namespace merivane::browser
