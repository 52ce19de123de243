#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "types/notifications/messenger_records.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::commands {
class LaunchRoute;
}

namespace merivane::commands::ports {

// Provided by the shell: the route a toast started the program with, handed to the pages once.
struct LaunchRouteSlot {
    static constexpr std::string_view port_name = "LaunchRouteSlot";
    std::shared_ptr<LaunchRoute> route;
};
MERIVANE_PORT_MEMBERS(LaunchRouteSlot, route)

// The active context as the database last read it.
struct ActiveContextNow {
    enum class Kind { unknown, none, context };
    Kind kind = Kind::unknown;
    std::string context_id; // set for Kind::context
};

// Provided by the database area: its cache of the active context.
struct ActiveContextCache {
    static constexpr std::string_view port_name = "ActiveContextCache";
    std::function<ActiveContextNow()> current;
};
MERIVANE_PORT_MEMBERS(ActiveContextCache, current)

// Provided by the shell: whether the system would not show toasts now (do-not-disturb while the
// program is full screen and its main window is not folded). Any thread.
struct ToastSuppression {
    static constexpr std::string_view port_name = "ToastSuppression";
    std::function<bool()> suppressed;
};
MERIVANE_PORT_MEMBERS(ToastSuppression, suppressed)

// What a waiting agent request shows in its chat's notification.
struct AgentRequestNote {
    std::string request_id;
    std::string source_chat_id;
    // The path of a file operation (relative to its context when known), or a chat choice's query.
    std::string subject;
    // The file operation (search 0, read 1, write 2, copy 3, move 4, delete 5) or a chat choice (6).
    std::uint8_t kind = 0;
};

// A web notification a browser page showed, with the tab or context it belongs to (both absent:
// none; a tab alone: the messenger tab's).
struct WebNotificationNote {
    std::int64_t timestamp_ms = 0;
    std::optional<std::string> context_id;
    std::optional<std::string> tab_id;
    std::string id;
    std::string origin;
    std::string navigation_url;
    std::string title;
    std::string body;
};

// Provided by the notification hub.
struct Notifications {
    static constexpr std::string_view port_name = "Notifications";
    // Dismisses the notifications of these ids.
    std::function<void(const framework::AppHandle& app, std::vector<std::string> ids)> dismiss;
    // Publishes the "update available" notification of `version`.
    std::function<void(const framework::AppHandle& app, const std::string& version)> publish_update_available;
    // Removes the toasts of every group but these.
    std::function<void(const framework::AppHandle& app, std::vector<std::string> keep)> retain_groups;
    // After a change of the active context: the waiting notifications, then the toasts.
    std::function<void(const framework::AppHandle& app)> active_context_changed;
    // After a successful agent chat turn: the reply's notification in the chat's context. Blocking.
    std::function<void(const framework::AppHandle& app, const std::string& chat_id, const std::string& reply)> publish_agent_reply;
    // A bridge request's notification; withdrawn again when `is_pending` says it has ended
    // meanwhile. Blocking.
    std::function<void(const framework::AppHandle& app, const AgentRequestNote& note,
                       const std::function<bool(const std::string& request_id)>& is_pending)>
        publish_agent_request;
    // The end of a bridge request: its notification is withdrawn.
    std::function<void(const framework::AppHandle& app, const std::string& request_id)> dismiss_agent_request;
    // The outcome of a password import: failed outright, or the imported and failed counts.
    std::function<void(const framework::AppHandle& app, bool failed_outright, std::int32_t imported, std::int32_t failed)>
        publish_passwords_import;
    // One of the messenger page's five notification events, for the messenger notification worker
    // (kept in arrival order there). Never blocks.
    std::function<void(const framework::AppHandle& app, const types::TelegramEvent& event)> messenger_event;
    // A captured web notification, for the browser-notification worker. Never blocks.
    std::function<void(const framework::AppHandle& app, const WebNotificationNote& note)> web_notification;
};
MERIVANE_PORT_MEMBERS(Notifications, dismiss, publish_update_available, retain_groups, active_context_changed, publish_agent_reply, publish_agent_request, dismiss_agent_request, publish_passwords_import, messenger_event, web_notification)

} // namespace merivane::commands::ports
