#pragma once

#include <chrono>
#include <memory>

#include "plugins/browser/environment.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::commands {
class CommandRegistry;
}
namespace merivane::framework {
class AppHandle;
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

// The environment given to register_commands, kept for the engine's start.
BrowserEnvironment& registered_browser_environment();

// Starts the program's engine (Chromium over its DevTools pipe, with the application's engine
// settings) and the tab service over it: on the main loop's ready event, or at the first tab a page
// asks for before it. Once per process; a failure is logged and leaves the tab commands without an
// engine. Any thread.
void start_browser_engine(const framework::AppHandle& app);
// The exit's drain over the running tab service (true without one). Not on the UI thread.
bool drain_browsers_for_exit(std::chrono::steady_clock::time_point deadline);
// Ends the engine's processes (the exit's drain closed the browsers). After the loop's exit; safe
// without a start.
void end_browser_engine();

} // namespace merivane::browser
