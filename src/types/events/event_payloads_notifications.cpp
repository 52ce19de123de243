/*
 * Lists the notification payload types for the wire codecs in one macro call, and defines nothing
 * else.
 */
#include "types/events/event_payloads.hpp"

// The notification types of event_payloads.hpp, instantiated once.
namespace merivane::wire {
// SystemDelivery also has a debug_name overload with its own hand-written texts, so changing a
// wire name leaves the log text as it was, and the reverse.
MERIVANE_WIRE_INSTANTIATE(types::events::NotificationKind, types::events::Origin, types::events::Dedup,
                          types::events::Deferral, types::events::SystemDelivery, types::events::AudienceContext,
                          types::events::NotificationSource, types::events::NotificationContent,
                          types::events::RouteChat, types::events::RouteSite, types::events::RouteAgentChat,
                          types::events::NotificationRoute, types::events::NotificationEnvelope,
                          types::events::NotificationPublishedData, types::events::NotificationId,
                          types::events::Audience, types::events::RouteTarget)
} // namespace merivane::wire
