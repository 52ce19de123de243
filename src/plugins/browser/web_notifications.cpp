/*
 * Takes web notifications from the engine, works out which context or tab they belong to, and
 * hands them to a sink. init_observer registers an observer that holds the WebNotifications object
 * and the tab service weakly, so it keeps neither alive. For a notification it copies the current
 * sink, asks it for the active context, calls route_web_notification and delivers. One mutex
 * guards the sink and the registration, and delivery runs outside it.
 */
#include "plugins/browser/web_notifications.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "support/ascii.hpp"
#include "support/log.hpp"

#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

namespace engine = platform::engine;

class WebNotificationObserver final : public engine::NotificationObserver {
public:
    WebNotificationObserver(std::weak_ptr<const WebNotifications> owner, std::weak_ptr<const TabService> service)
        : owner_(std::move(owner)), service_(std::move(service)) {}

    void on_notification_received(engine::Ref<engine::Browser> browser, const engine::WebNotificationData& n) override {
        const auto owner = owner_.lock();
        // An owner that is gone and a sink that is not set look the same from here on: the
        // notification is still routed and logged, then dropped.
        const auto sink = owner ? owner->sink() : std::nullopt;
        ShownWebNotification shown{.id = n.id, .origin = n.origin, .title = n.title, .body = n.body,
                                   .navigation_url = n.url, .scope = n.scope, .timestamp_ms = n.timestamp_ms};
        if (browser) shown.browser_id = browser->identifier();
        WebNotificationRoute route;
        if (auto service = service_.lock()) {
            // The active context is read before the store is: the two locks are never held together.
            std::optional<std::string> active;
            if (sink) active = sink->active_context();
            route = route_web_notification(*service, shown, active);
        }
        // Repeats the choice of scope or origin made in route_web_notification, only for the log
        // line; a change there belongs here too.
        auto matching = std::string(ascii::trim(shown.scope));
        if (matching.empty()) matching = shown.origin;
        log::debug("[publish_cef_notification] {} source={} renotify={} scope={} tab={} ctx={}", shown.id,
                   n.source_type, n.renotify, matching, route.tab_id.value_or("none"), route.context_id.value_or("none"));
        if (!sink) {
            log::warn("[enqueue] chat worker stopped");
            return;
        }
        sink->deliver({.timestamp_ms = n.timestamp_ms, .route = std::move(route), .id = n.id, .origin = n.origin,
                      .navigation_url = n.url, .title = n.title, .body = n.body});
    }

private:
    std::weak_ptr<const WebNotifications> owner_;
    std::weak_ptr<const TabService> service_;
};

} // namespace

void WebNotifications::set_sink(WebNotificationSink sink) {
    // Done before the lock is taken, so the mutex covers just the assignment.
    auto whole = commands::whole_host(std::move(sink));
    std::lock_guard lock(mutex_);
    sink_ = std::move(whole);
}

void WebNotifications::clear_sink() {
    std::lock_guard lock(mutex_);
    sink_.reset();
}

std::optional<WebNotificationSink> WebNotifications::sink() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can use the sink without the mutex. A delivery that already
    // has its copy goes on after clear_sink.
    return sink_;
}

void WebNotifications::init_observer(engine::Ref<engine::NotificationManager> manager, std::weak_ptr<const TabService> service) {
    if (!manager) {
        log::warn("init_notification_observer: notification_manager_get_global returned None");
        return;
    }
    auto registration =
        manager->add_observer(engine::make_ref<WebNotificationObserver>(weak_from_this(), std::move(service)));
    if (!registration) {
        log::error("init_notification_observer: add_observer returned None");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The first registration wins. On a later call the stored pair is kept and the new
        // registration is released when the function returns.
        if (!registration_) {
            registration_ = std::move(registration);
            manager_ = std::move(manager);
        }
    }
    log::info("init_notification_observer: observer registered");
}

void WebNotifications::reset_observer() {
    // Declared before the lock so that they are destroyed after it: the mutex is released first,
    // then the registration, then the manager.
    engine::Ref<engine::NotificationManager> manager;
    engine::Ref<engine::Registration> registration;
    std::lock_guard lock(mutex_);
    manager = std::exchange(manager_, {});
    registration = std::exchange(registration_, {});
}

// Fills the route as context first, then tab. The browser's own tab decides if it is known,
// otherwise the tabs whose address starts with the scope or origin. An empty route means that no
// single owner was found.
WebNotificationRoute route_web_notification(const TabService& service, const ShownWebNotification& shown,
                                            const std::optional<std::string>& active_context) {
    if (shown.browser_id)
        if (auto tab = service.tab_identity_for_browser(*shown.browser_id)) {
            if (tab->context_id) return {tab->context_id, tab->id};
            if (tab->profile_id == kMessengerProfileId) return {std::nullopt, tab->id};
            // A known tab with neither a context nor the messenger profile ends the search; the
            // address is not tried.
            return {};
        }
    auto matching = ascii::trim(shown.scope);
    if (matching.empty()) matching = shown.origin;
    if (matching.empty()) return {};
    const auto candidates = service.tabs_with_url_prefix(matching);
    std::set<std::string> contexts;
    for (const auto& tab : candidates)
        if (tab.context_id) contexts.insert(*tab.context_id);
    // No candidate has a context, so the tab itself can be named, but only if it is the sole
    // match; two such tabs give an empty route.
    if (contexts.empty()) {
        if (candidates.size() == 1) return {std::nullopt, candidates.front().id};
        return {};
    }
    // Three tabs in context A give A without a tab. With tabs in A and B, an active B gives B,
    // while an active C or none leaves the route empty.
    if (contexts.size() == 1) return {*contexts.begin(), std::nullopt};
    if (active_context && contexts.contains(*active_context)) return {*active_context, std::nullopt};
    return {};
}

} // namespace merivane::browser
