#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "types/notifications/notifications_events.hpp"

namespace merivane::commands {

class CommandRegistry;

// The notification route the application was launched with; handed to the pages once.
// Thread-safe.
class LaunchRoute {
public:
    void set(std::optional<types::events::NotificationRoute> route);
    // Until the first take, keeps `route` (replacing one that waited) and answers true; after it,
    // answers false and the caller sends the route on.
    bool offer(const types::events::NotificationRoute& route);
    // Marks the pages as listening and hands over the waiting route.
    std::optional<types::events::NotificationRoute> take();

private:
    std::mutex mutex_;
    bool listening_ = false;
    std::optional<types::events::NotificationRoute> route_;
};

struct WrapperBodyOptions {
    // The "--performance-overlay" flag of this start.
    bool performance_overlay = false;
    // Where start-up leaves the launch route; none: the route is always empty.
    std::shared_ptr<LaunchRoute> launch_route;
};

// Registers the bodies that this area carries itself: those written in the wrapper (native-app
// refusals, privacy settings, the launch route, the performance overlay flag) and the power
// commands.
void register_commands(CommandRegistry& registry, WrapperBodyOptions options = {});

} // namespace merivane::commands
