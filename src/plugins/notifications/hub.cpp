/*
 * Builds the notification hub, ties it to the application and answers questions about the user,
 * context and time by asking the environment it was given. Installation registers the hub as
 * application state and then connects toast clicks, whose links are parsed and passed to
 * activation. Activation finds the hub through the application, so that registration must come
 * first.
 */
#include "plugins/notifications/hub.hpp"

#include <chrono>

#include "commands/wrapper_bodies.hpp"
#include "plugins/notifications/activation.hpp"
#include "plugins/notifications/image_cache.hpp"
#include "plugins/notifications/kinds/kind_lanes.hpp"
#include "plugins/notifications/kinds/os/icons.hpp"
#include "plugins/notifications/route.hpp"
#include "support/log.hpp"

namespace merivane::notifications {

// A null launch route is replaced with a new one, so the member is set after construction either
// way.
NotificationHub::NotificationHub(NotificationsEnvironment env, std::shared_ptr<commands::LaunchRoute> launch_route)
    : icons_in_flight(std::make_shared<os::IconsInFlight>()),
      image_pruning(std::make_shared<image_cache::ImagePruning>()),
      env_(commands::whole_host(std::move(env))), launch_route_(launch_route ? std::move(launch_route) : std::make_shared<commands::LaunchRoute>()),
      kinds_(std::make_shared<KindLanes>()) {}

// The hub keeps no copy, so two calls may differ; publish relies on this when it asks again after
// queueing.
ActiveContext NotificationHub::active_context() const { return env_.active_context(); }

std::optional<std::string> NotificationHub::signed_in_user(const framework::AppHandle& app) const {
    return env_.signed_in_user(app);
}

bool NotificationHub::system_toasts_suppressed() const {
    return env_.system_toasts_suppressed();
}

std::int64_t NotificationHub::now_ms() const {
    return env_.now_ms();
}

void NotificationHub::stop_kinds() const { kinds_->stop(); }

std::shared_ptr<NotificationHub> notification_hub_new(NotificationsEnvironment env, std::shared_ptr<commands::LaunchRoute> launch_route) {
    return std::make_shared<NotificationHub>(std::move(env), std::move(launch_route));
}

void connect_toast_activation(const framework::AppHandle& app, const NotificationHub& hub) {
    // A toast clicked at the desktop's notification server: its link, as a start would bring it.
    hub.toasts()->set_activation_handler([app](const std::string& link) {
        // A link that does not parse is dropped silently here, while one that parses to something
        // other than a notification route is logged.
        auto parsed = parse_app_link(link);
        if (!parsed) return;
        if (auto* route = std::get_if<types::events::NotificationRoute>(&*parsed)) activation::activate(app, *route);
        else log::warn("[activate] a toast's link is not a notification route");
    });
}

std::shared_ptr<NotificationHub> install_hub(const framework::AppHandle& app, NotificationsEnvironment env,
                                             std::shared_ptr<commands::LaunchRoute> launch_route) {
    auto hub = notification_hub_new(std::move(env), std::move(launch_route));
    app.manage(hub);
    connect_toast_activation(app, *hub);
    // The step holds a shared pointer, so the hub stays alive until the step has run and been
    // released.
    app.add_stop_step("notification kinds", [hub] {
        // Clicks are disconnected before the kinds stop, so a late click does not start an
        // activation during shutdown.
        hub->toasts()->set_activation_handler(nullptr);
        hub->stop_kinds();
    });
    return hub;
}

std::shared_ptr<NotificationHub> hub_of(const framework::AppHandle& app) {
    // The result may be null, so callers check it; holding the shared pointer keeps the hub alive
    // while they work.
    auto hub = app.state<NotificationHub>();
    if (!hub) log::warn("[notifications] the notification hub is not installed");
    return hub;
}

} // namespace merivane::notifications
