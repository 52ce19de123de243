/*
 * Sends typed notification events through the shared emitter and passes each result to one helper
 * that reports failures. The functions return nothing, so a caller cannot tell that an event was
 * lost, and whatever it changed beforehand stands.
 */
#include "plugins/notifications/events.hpp"

#include "commands/event_emitter.hpp"
#include "support/log.hpp"
#include "types/notifications/notifications_events.hpp"

namespace merivane::notifications {
namespace ev = types::events;

namespace {
// The prefix is joined directly to the error, so it has to bring its own separator.
void notify_warn_on_failure(const Result<>& sent, std::string_view prefix) {
    if (!sent) log::warn("{}{}", prefix, sent.error());
}
} // namespace

void emit_published(const framework::AppHandle& app, const ev::NotificationEnvelope& envelope, ev::SystemDelivery delivery) {
    notify_warn_on_failure(commands::emit<ev::NotificationPublishedEvent>(app, ev::NotificationPublishedData{envelope, delivery}),
                           "[emit_published] failed to emit: ");
}

void emit_updated(const framework::AppHandle& app, const ev::NotificationEnvelope& envelope) {
    // Carries the envelope alone; the toast decision travels only with the published event.
    notify_warn_on_failure(commands::emit<ev::NotificationUpdatedEvent>(app, envelope), "[emit_updated] failed to emit: ");
}

void emit_removed(const framework::AppHandle& app, const std::vector<ev::NotificationId>& ids) {
    // Dismissals and user changes call this without checking their list, so the test here spares
    // the pages an event when nothing was removed.
    if (ids.empty()) return;
    notify_warn_on_failure(commands::emit<ev::NotificationRemovedEvent>(app, ids), "[emit_removed] failed to emit: ");
}

void emit_activated(const framework::AppHandle& app, const ev::NotificationRoute& route) {
    notify_warn_on_failure(commands::emit<ev::NotificationActivatedEvent>(app, route), "[emit_activated] failed to emit: ");
}

void emit_notifications_invalidated(const framework::AppHandle& app) {
    notify_warn_on_failure(commands::emit<ev::NotificationsInvalidatedEvent>(app), "[invalidate] failed to emit: ");
}

} // namespace merivane::notifications
