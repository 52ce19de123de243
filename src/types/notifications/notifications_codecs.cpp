#include "types/notifications/notifications_command_records.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the notification area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::MessengerTemplates, types::args::AskTemplates,
                          types::args::AgentTemplates, types::args::UpdateTemplates,
                          types::args::PasswordsImportTemplates, types::args::NotificationTemplates,
                          types::events::NotificationKind, types::events::Origin, types::events::Dedup,
                          types::events::Deferral, types::events::SystemDelivery,
                          types::events::AudienceContext, types::events::NotificationSource,
                          types::events::NotificationContent, types::events::RouteChat,
                          types::events::RouteSite, types::events::RouteAgentChat,
                          types::events::NotificationRoute, types::events::NotificationEnvelope,
                          types::events::NotificationPublishedData, types::events::NotificationId,
                          types::events::Audience, types::events::RouteTarget)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::NotificationsEventTypes)
