/*
 * Publishes the program's own notifications, the outcome of a password import and an available
 * update, to everyone and not to one context. Each publisher needs the hub and its localized
 * templates and gives up without them, then completes a common envelope and passes it to the
 * center. The update's id is made from its version, so the dismissal needs nothing but that
 * version.
 */
#include "plugins/notifications/kinds/app_kinds.hpp"

#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/templates.hpp"
#include "support/log.hpp"

namespace merivane::notifications {
namespace ev = types::events;

namespace {

constexpr std::string_view kUpdateIdPrefix = "update:available:";
constexpr std::string_view kPasswordsImportIdPrefix = "passwords:import:";

// Leaves id, title and body to the caller. The route carries no context, and received_at is always
// set, which the import's id relies on.
ev::NotificationEnvelope app_kind_envelope(const NotificationHub& hub, ev::NotificationKind kind, ev::RouteTarget target) {
    ev::NotificationEnvelope e;
    e.kind = kind;
    e.audience = ev::Audience{std::in_place_index<ev::Audience::Everyone>};
    e.received_at = hub.now_ms();
    e.content.source = {hub.environment().app_id, hub.environment().product_name};
    e.route = ev::NotificationRoute{std::nullopt, std::move(target)};
    e.origin = ev::Origin::App;
    e.dedup = ev::Dedup::Once;
    e.deferral = ev::Deferral::Discard;
    return e;
}

} // namespace

void passwords_import_publish(const framework::AppHandle& app, const PasswordsImportSummary& summary) {
    auto hub = hub_of(app);
    if (!hub) return;
    auto templates = read_passwords_import_templates(app);
    if (!templates) {
        log::warn("[publish] localized templates are not set yet");
        return;
    }
    std::string title;
    // An import that brought in nothing counts as failed even without an error. So 0 imported and
    // 3 rejected gives the failed text, 12 and 0 the succeeded one, and 12 and 3 the partial one
    // with both numbers filled in.
    if (summary.failed || summary.imported == 0) title = templates->failed;
    else if (summary.rejected == 0) title = fill_placeholder(templates->succeeded, "{imported}", std::to_string(summary.imported));
    else
        title = fill_placeholder(fill_placeholder(templates->partial, "{imported}", std::to_string(summary.imported)), "{failed}",
                                 std::to_string(summary.rejected));
    auto e = app_kind_envelope(*hub, ev::NotificationKind::PasswordsImport,
                               ev::RouteTarget{std::in_place_index<ev::RouteTarget::PasswordsList>});
    // The time in milliseconds sets one import's notification apart from the next.
    e.id.value = std::string(kPasswordsImportIdPrefix) + std::to_string(*e.received_at);
    e.content.title = std::move(title);
    e.content.body = templates->body;
    center::publish(app, std::move(e));
}

// Publishes the update's notification, not just its texts. Repeated calls for one version carry
// the same id, which Dedup::Once can recognize.
void update_templates(const framework::AppHandle& app, const std::string& version) {
    auto hub = hub_of(app);
    if (!hub) return;
    auto templates = read_update_templates(app);
    if (!templates) {
        log::warn("[update_templates] localized templates are not set yet");
        return;
    }
    auto e = app_kind_envelope(*hub, ev::NotificationKind::AppUpdate, ev::RouteTarget{std::in_place_index<ev::RouteTarget::AppUpdate>});
    e.id.value = std::string(kUpdateIdPrefix) + version;
    e.content.title = templates->title;
    e.content.body = fill_placeholder(templates->version, "{version}", version);
    center::publish(app, std::move(e));
}

// `version` must be spelled as it was when published, since the id is compared as text.
void update_notification_dismiss(const framework::AppHandle& app, const std::string& version) {
    notification_center_dismiss(app, {std::string(kUpdateIdPrefix) + version});
}

} // namespace merivane::notifications
