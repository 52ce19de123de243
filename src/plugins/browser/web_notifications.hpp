#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/ports/port_members.hpp"
#include "platform/engine/services.hpp"

namespace merivane::browser {

class TabService;

// The tab or context a web notification belongs to; both absent: no route.
struct WebNotificationRoute {
    std::optional<std::string> context_id;
    std::optional<std::string> tab_id;
    friend bool operator==(const WebNotificationRoute&, const WebNotificationRoute&) = default;
};

// What the engine reports of one shown web notification.
struct ShownWebNotification {
    std::string id;
    std::string origin;
    std::string title;
    std::string body;
    std::string navigation_url;
    std::string scope;
    std::int64_t timestamp_ms = 0;
    std::optional<std::int32_t> browser_id; // the tab browser that showed it; none for a service worker
};

// The route of a notification: by its browser when the store knows it (a tab with a context, or
// the messenger tab), else by the tabs whose address begins with its scope (the origin when the
// scope is blank): one tab without context, or one context (the active one among several).
WebNotificationRoute route_web_notification(const TabService& service, const ShownWebNotification& shown,
                                            const std::optional<std::string>& active_context);

// A routed notification as the hub's browser-notification worker takes it.
struct CapturedWebNotificationNote {
    std::int64_t timestamp_ms = 0;
    WebNotificationRoute route;
    std::string id;
    std::string origin;
    std::string navigation_url;
    std::string title;
    std::string body;
};

// Where the observer hands its notifications: the active context (none: no context is active) and
// the hub's worker. Whole; before one is set, or once cleared, the worker reads as stopped.
struct WebNotificationSink {
    static constexpr std::string_view host_name = "WebNotificationSink";
    std::function<std::optional<std::string>()> active_context;
    std::function<void(CapturedWebNotificationNote)> deliver;
};
MERIVANE_PORT_MEMBERS(WebNotificationSink, active_context, deliver)

// The web notification observer of one application and where it hands its notifications. Made
// shared (the observer reaches it weakly: once it is gone the observer delivers nothing). Any
// thread unless marked.
class WebNotifications : public std::enable_shared_from_this<WebNotifications> {
public:
    // The sink whole (a member unset is a panic naming it).
    void set_sink(WebNotificationSink sink);
    void clear_sink();
    std::optional<WebNotificationSink> sink() const;

    // Registers the one web notification observer with `manager`, routing through `service`; the
    // registration and the manager are kept until reset_observer or the end of this object. Main
    // thread, once at start-up.
    void init_observer(platform::engine::Ref<platform::engine::NotificationManager> manager,
                       std::weak_ptr<const TabService> service);
    // Releases what init_observer kept.
    void reset_observer();

private:
    mutable std::mutex mutex_;
    std::optional<WebNotificationSink> sink_;
    platform::engine::Ref<platform::engine::NotificationManager> manager_;
    platform::engine::Ref<platform::engine::Registration> registration_;
};

} // namespace merivane::browser
