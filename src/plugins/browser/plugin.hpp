#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "commands/ports/port_members.hpp"
#include "plugins/browser/active_context.hpp"
#include "plugins/browser/environment.hpp"
#include "plugins/browser/tab_service.hpp"
#include "plugins/browser/web_notifications.hpp"

namespace merivane::commands {
class CommandRegistry;
}
namespace merivane::framework {
class AppHandle;
}

namespace merivane::browser {

// The browser area of one application: the engine and its tab service once started, the
// environment the engine starts with, the download registry, the active context and the web
// notification observer. Made at the browser's install and captured by its bodies, ports and
// slots; two applications in one process each have their own. Any thread.
class BrowserState {
public:
    // Whole when made: a member of `env` unset is a panic naming it. Its download registry and
    // active context are the state's (the registry's host reaches this state weakly).
    explicit BrowserState(BrowserEnvironment env);
    ~BrowserState();
    BrowserState(const BrowserState&) = delete;
    BrowserState& operator=(const BrowserState&) = delete;

    // The tab service, once an engine runs; nothing before.
    std::shared_ptr<TabService> tab_service() const;
    // Installs (or, with nullptr, removes) the tab service.
    void set_tab_service(std::shared_ptr<TabService> service);

    const std::shared_ptr<downloads::DownloadRegistry>& downloads() const { return env_.downloads; }
    const std::shared_ptr<ActiveContextStore>& active_context() const { return env_.active_context; }
    const std::shared_ptr<WebNotifications>& web_notifications() const { return web_notifications_; }

    // The environment the engine's tab service starts with.
    const BrowserEnvironment& environment() const { return env_; }

private:
    friend void start_browser_engine(BrowserState& state, const framework::AppHandle& app);
    friend void end_browser_engine(BrowserState& state);
    struct Running;

    mutable std::mutex service_mutex_;
    std::shared_ptr<TabService> service_;
    // Outlives the engine: its tasks and clients may still reach the registry and active context
    // while it ends.
    const BrowserEnvironment env_;
    std::mutex running_mutex_;
    std::unique_ptr<Running> running_;
    // Released before the engine: it holds the engine's manager and registration.
    std::shared_ptr<WebNotifications> web_notifications_;
};

// The browser's state as its services' install finds it (a port of the browser area to itself).
struct BrowserArea {
    static constexpr std::string_view port_name = "BrowserArea";
    std::shared_ptr<BrowserState> state;
};
MERIVANE_PORT_MEMBERS(BrowserArea, state)

// The tab events as the program sends them, through `app`.
std::shared_ptr<TabEvents> app_tab_events(framework::AppHandle app);

// The bodies of the tab commands and `sync_active_context` over `state` and its environment.
// Without a tab service the tab commands answer as for tabs the store does not hold (creation
// answers false).
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<BrowserState> state);

// Starts the program's engine (Chromium over its DevTools pipe, with the application's engine
// settings) and the state's tab service over it: on the main loop's ready event, or at the first
// tab a page asks for before it. Once per state; a failure is logged and leaves the tab commands
// without an engine. Any thread.
void start_browser_engine(BrowserState& state, const framework::AppHandle& app);
// The exit's drain over the running tab service (true without one). Not on the main thread: the
// service's drain checks it.
bool drain_browsers_for_exit(BrowserState& state, std::chrono::steady_clock::time_point deadline);
// Ends the engine's processes (the exit's drain closed the browsers). After the loop's exit; safe
// without a start.
void end_browser_engine(BrowserState& state);

} // namespace merivane::browser
