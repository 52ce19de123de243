/*
 * Hands an activated route to the hub's launch route first and emits it as an event only when that
 * declines to keep it; without a hub the route is dropped.
 */
#include "plugins/notifications/activation.hpp"

#include "commands/wrapper_bodies.hpp"
#include "plugins/notifications/events.hpp"
#include "plugins/notifications/hub.hpp"
#include "support/log.hpp"

namespace merivane::notifications::activation {

void activate(const framework::AppHandle& app, const types::events::NotificationRoute& route) {
    auto hub = hub_of(app);
    if (!hub) return;
    if (hub->launch_route().offer(route)) {
        log::debug("[activate] the frontend is not listening yet, the route waits for it");
        return;
    }
    emit_activated(app, route);
}

} // namespace merivane::notifications::activation
