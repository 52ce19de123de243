#pragma once

#include <vector>

#include "framework/app_handle.hpp"
#include "types/notifications/notifications_events.hpp"

// The five notification events; a failed emission is logged as a warning and ignored.
namespace merivane::notifications {

void emit_published(const framework::AppHandle& app, const types::events::NotificationEnvelope& envelope,
                    types::events::SystemDelivery delivery);
void emit_updated(const framework::AppHandle& app, const types::events::NotificationEnvelope& envelope);
// Nothing is sent for an empty list.
void emit_removed(const framework::AppHandle& app, const std::vector<types::events::NotificationId>& ids);
void emit_activated(const framework::AppHandle& app, const types::events::NotificationRoute& route);
void emit_notifications_invalidated(const framework::AppHandle& app);

} // namespace merivane::notifications
