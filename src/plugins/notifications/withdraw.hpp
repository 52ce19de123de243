#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "platform/toasts/toasts.hpp"
#include "plugins/notifications/center.hpp"

namespace merivane::notifications {

// The Windows id at the end of a captured notification's key "os:<app>:<id>".
std::optional<std::uint32_t> os_notification_id_from_key(std::string_view key);

// Withdraws the captured ones among `removed` from the system's center on a blocking thread.
void withdraw_os_notifications(const framework::AppHandle& app, const std::vector<RemovedNotification>& removed);

namespace withdraw {
void remove_all(platform::toasts::Toasts& toasts, const std::vector<std::uint32_t>& ids);
}

} // namespace merivane::notifications
