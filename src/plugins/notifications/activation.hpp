#pragma once

#include "framework/app_handle.hpp"
#include "types/notifications/notifications_events.hpp"

namespace merivane::notifications::activation {

// Sends `route` to the window "main" once the pages listen; before that it waits (replacing a
// route that waited) for take_launch_notification_route.
void activate(const framework::AppHandle& app, const types::events::NotificationRoute& route);

} // namespace merivane::notifications::activation
