/*
 * Turns a notification captured from a web page into an envelope and gets it to the center by one
 * of two ways. One from a messenger tab goes to the hub's cef lane, where the tab is resolved to a
 * chat that supplies audience and route; any other is published directly on the calling thread.
 * The envelope is built before that split, so both ways share id, texts and time.
 */
#include "plugins/notifications/kinds/cef.hpp"

#include <algorithm>

#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/kinds/kind_text.hpp"
#include "plugins/notifications/kinds/kind_lanes.hpp"
#include "plugins/notifications/kinds/messenger.hpp"
#include "support/url/url.hpp"
#include "support/log.hpp"

namespace merivane::notifications::cef {
namespace ev = types::events;

namespace {

// An origin that does not parse or has no host is shown whole, so the source name does not become
// empty because of it.
std::string cef_source_name(const std::string& origin) {
    auto parsed = url::parse(origin);
    if (parsed && parsed->host && !parsed->host->empty()) return *parsed->host;
    return origin;
}

// An address over the limit is replaced by the origin and not cut, since a cut address could lead
// to another page.
std::string cef_route_address(const CapturedWebNotification& n) {
    auto address = trim_notification_text(n.address);
    if (address.empty() || address.size() > kRouteAddressLimit || !url::parse(address)) return n.origin;
    return address;
}

} // namespace

ev::NotificationEnvelope build_cef_envelope(const framework::AppHandle& app, const CapturedWebNotification& n) {
    ev::NotificationEnvelope e;
    // The origin keeps equal notification ids of two sites apart, while a site that reuses its own
    // id gets the same envelope id, which Dedup::Replace works on.
    e.id.value = "cef:" + n.origin + ":" + n.notification_id;
    e.kind = ev::NotificationKind::Cef;
    if (const auto* context = std::get_if<WebTabContext>(&n.tab)) {
        e.audience = ev::Audience{ev::AudienceContext{context->context_id}};
        // Without a tab id there is nothing to open, so the envelope keeps its context but gets no
        // route.
        if (context->tab_id)
            e.route = ev::NotificationRoute{context->context_id, ev::RouteTarget{ev::RouteSite{*context->tab_id, cef_route_address(n)}}};
    } else {
        // Messenger tabs pass here too; attach_chat_route gives them their audience later.
        e.audience = ev::Audience{std::in_place_index<ev::Audience::Unaddressed>};
    }
    // The page's time is capped at the hub's: 5000 at a current time of 4000 becomes 4000, while
    // 3000 stays. A missing, zero or negative time leaves received_at unset.
    if (n.timestamp && *n.timestamp > 0) {
        auto hub = hub_of(app);
        e.received_at = hub ? std::min(*n.timestamp, hub->now_ms()) : *n.timestamp;
    }
    e.content.source = {n.origin, cef_source_name(n.origin)};
    e.content.title = non_blank_text(n.title);
    e.content.body = non_blank_text(n.body);
    e.origin = ev::Origin::App;
    e.dedup = ev::Dedup::Replace;
    e.deferral = ev::Deferral::Discard;
    return e;
}

ev::NotificationEnvelope attach_chat_route(ev::NotificationEnvelope envelope, ev::NotificationRoute route) {
    // The context is read before the route is moved away. A route without one leaves the audience
    // as it was.
    if (route.context_id) envelope.audience = ev::Audience{ev::AudienceContext{*route.context_id}};
    envelope.route = std::move(route);
    return envelope;
}

void publish_to_chat(const framework::AppHandle& app, ev::NotificationEnvelope envelope, const std::string& tab_id) {
    auto target = messenger::resolve_messenger_target(app, kExternalVariant, "", tab_id);
    if (!target) {
        log::debug("[publish_to_chat] tab {}, has no chat in the user's contexts, dropped", tab_id);
        return;
    }
    center::publish(app, attach_chat_route(std::move(envelope), ev::NotificationRoute{target->context_id,
                                                                                       ev::RouteTarget{ev::RouteChat{target->chat_db_key}}}));
}

void enqueue_cef_notification(const framework::AppHandle& app, CapturedWebNotification notification) {
    auto envelope = build_cef_envelope(app, notification);
    const auto* messenger_tab = std::get_if<WebTabMessenger>(&notification.tab);
    if (!messenger_tab) {
        center::publish(app, std::move(envelope));
        return;
    }
    auto hub = hub_of(app);
    if (!hub) return;
    // The task owns its envelope and a copy of the tab id, because `messenger_tab` points into the
    // parameter, which is gone when the worker runs. It moves the envelope out, so it can run only
    // once.
    auto task = [app, envelope = std::move(envelope), tab_id = messenger_tab->tab_id]() mutable {
        publish_to_chat(app, std::move(envelope), tab_id);
    };
    if (!hub->kinds().cef.send(std::move(task))) log::warn("[enqueue] chat worker stopped");
}

} // namespace merivane::notifications::cef
