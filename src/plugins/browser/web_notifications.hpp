#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace merivane::browser
