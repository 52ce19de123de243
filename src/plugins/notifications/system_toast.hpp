#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_handle.hpp"
#include "plugins/notifications/center.hpp"
#include "platform/toasts/toasts.hpp"

// The program's own toasts in the system's notification center: shown with a tag (the
// notification) and a group (its context, or "everyone"), removed when the notification leaves
// the center or its context stops being active. Every system call runs on the blocking pool;
// callers never wait.
namespace merivane::notifications {

inline constexpr std::size_t kToastTextLimit = 90;
inline constexpr std::string_view kEveryoneGroup = "everyone";

// The first 32 characters of the lowercase hex SHA-256 of the text.
std::string toast_tag(std::string_view text);
// Tag and group of a notification; none for an unaddressed one.
std::optional<std::pair<std::string, std::string>> toast_tag_and_group(const types::events::NotificationId& id,
                                                                       const types::events::Audience& audience);
std::string truncate_toast_text(std::string_view text);
// The toast document of an envelope; every text and attribute escaped. `image` is a local file.
std::string toast_xml(const types::events::NotificationEnvelope& envelope, const std::optional<std::string>& image);

void deliver_system_toast(const framework::AppHandle& app, types::events::NotificationEnvelope envelope);
void show_toast(const framework::AppHandle& app, const types::events::NotificationEnvelope& envelope);
void hide_system_toasts(const framework::AppHandle& app, const std::vector<RemovedNotification>& removed);
void hide_toasts(const framework::AppHandle& app, const std::vector<std::pair<std::string, std::string>>& tagged);
void retain_groups(const framework::AppHandle& app, const std::vector<std::string>& keep);
void spawn_system_toast_task(const framework::AppHandle& app);
void retain_active_context(const framework::AppHandle& app);

// What a toast's Dismissed event does: the user's close dismisses the notification in the center.
Result<> close_handler(const framework::AppHandle& app, const std::string& id, const platform::toasts::DismissedEvent& event);

} // namespace merivane::notifications
