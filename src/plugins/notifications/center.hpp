#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "types/notifications/notifications_events.hpp"

// The notification center: one journal of the signed-in user's notifications (at most 2048,
// dismissed ones kept as tombstones), the queues waiting for their context (at most 5 each), and
// the decision between a system toast, the pages alone and waiting. Any thread; never fails
// towards its caller.
namespace merivane::notifications {

enum class PublishOutcome { Published, Updated, Duplicate };

inline constexpr std::size_t kJournalLimit = 2048;
inline constexpr std::size_t kPendingLimit = 5;

struct RemovedNotification {
    types::events::NotificationId id;
    types::events::Audience audience;
    types::events::NotificationKind kind;
};

namespace center {
void claim_for_current_user(const framework::AppHandle& app);
PublishOutcome publish(const framework::AppHandle& app, types::events::NotificationEnvelope envelope);
} // namespace center

std::size_t notification_center_dismiss(const framework::AppHandle& app, const std::vector<std::string>& ids);
std::size_t notification_center_remove_vanished(const framework::AppHandle& app, const std::vector<std::string>& ids);
void notification_center_flush_pending(const framework::AppHandle& app);
void notification_center_update_in_place(const framework::AppHandle& app, const types::events::NotificationEnvelope& envelope);
bool notification_center_contains(const framework::AppHandle& app, const std::string& id);
std::vector<types::events::NotificationEnvelope> list_notifications(const framework::AppHandle& app);
// The same list as the reply's JSON text, byte for byte what the writer makes of list_notifications.
std::string list_notifications_text(const framework::AppHandle& app);

} // namespace merivane::notifications
