#pragma once

// Typed rows of the commands of notifications.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto list_notifications = sync_command("list_notifications", app_handle("app")).returns<std::vector<types::events::NotificationEnvelope>>("list of NotificationEnvelope").at(106);
inline constexpr auto dismiss_notifications = sync_command("dismiss_notifications", app_handle("app"), arg::of<std::vector<std::string>>("ids")).returns<void>("null").at(107);
inline constexpr auto set_notification_templates = sync_command("set_notification_templates", arg::of<types::args::NotificationTemplates>("templates")).returns<void>("null").at(109);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_notifications_row(F&& f) {
    f(list_notifications);
    f(dismiss_notifications);
    f(set_notification_templates);
}

} // namespace merivane::commands::rows
