#include "plugins/notifications/withdraw.hpp"

#include "framework/runtime.hpp"
#include "plugins/notifications/hub.hpp"
#include "support/log.hpp"

namespace merivane::notifications {

std::optional<std::uint32_t> os_notification_id_from_key(std::string_view key) {
    if (!key.starts_with("os:")) return std::nullopt;
    auto rest = key.substr(3);
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto digits = rest.substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void withdraw_os_notifications(const framework::AppHandle& app, const std::vector<RemovedNotification>& removed) {
    std::vector<std::uint32_t> ids;
    for (const auto& r : removed) {
        if (r.kind != types::events::NotificationKind::Os) continue;
        if (auto id = os_notification_id_from_key(r.id.value)) ids.push_back(*id);
    }
    if (ids.empty()) return;
    auto hub = hub_of(app);
    if (!hub) return;
    app.runtime().spawn_blocking([toasts = hub->toasts(), ids = std::move(ids)] { withdraw::remove_all(*toasts, ids); });
}

namespace withdraw {

void remove_all(platform::toasts::Toasts& toasts, const std::vector<std::uint32_t>& ids) {
    if (auto access = toasts.listener_access_status(); !access) {
        log::warn("[current_listener] Failed to get UserNotificationListener: {}", access.error());
        log::warn("[remove_all] listener is unavailable; {} left in the center", ids.size());
        return;
    }
    for (auto id : ids) {
        if (auto removed = toasts.remove_notification(id); !removed)
            log::debug("[remove_all] notification {} was not removed: {}", id, removed.error());
    }
}

} // namespace withdraw
} // namespace merivane::notifications
