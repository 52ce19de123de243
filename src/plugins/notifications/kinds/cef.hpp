#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "framework/app_handle.hpp"
#include "types/notifications/notifications_events.hpp"

// Web notifications raised by pages in browser tabs: a context's tab publishes at once, a tab of
// the messenger profile goes through the browser chat worker to its stored chat.
namespace merivane::notifications::cef {

inline constexpr std::string_view kExternalVariant = "External";
inline constexpr std::size_t kRouteAddressLimit = 512;

struct WebTabContext {
    std::string context_id;
    std::optional<std::string> tab_id;
};
struct WebTabMessenger {
    std::string tab_id;
};
using WebNotificationTab = std::variant<std::monostate, WebTabContext, WebTabMessenger>;

struct CapturedWebNotification {
    std::optional<std::int64_t> timestamp; // ms since 1970
    WebNotificationTab tab;
    std::string notification_id;
    std::string origin;
    std::string address;
    std::string title;
    std::string body;
};

types::events::NotificationEnvelope build_cef_envelope(const framework::AppHandle& app, const CapturedWebNotification& notification);
// The envelope routed by `route`; a route with a context addresses the envelope to it.
types::events::NotificationEnvelope attach_chat_route(types::events::NotificationEnvelope envelope, types::events::NotificationRoute route);
// The chat worker's step for one messenger-tab notification.
void publish_to_chat(const framework::AppHandle& app, types::events::NotificationEnvelope envelope, const std::string& tab_id);
// Publishes a web notification: at once for a context or none, through the chat worker (started
// on the first one) for a messenger tab. Never blocks for a messenger tab.
void enqueue_cef_notification(const framework::AppHandle& app, CapturedWebNotification notification);

} // namespace merivane::notifications::cef
