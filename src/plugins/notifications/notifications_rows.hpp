/*
 * Ties the names of the notification commands to their argument and result types in one macro
 * list. register_commands adds its handlers under these rows; a handler takes the context first,
 * then the arguments declared with arg::of, in the order written here.
 */
#pragma once

// Typed rows of the commands of notifications.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_NOTIFICATIONS_ROWS(ROW) \
    ROW(list_notifications, sync_command("list_notifications", app_handle("app")).returns<std::vector<types::events::NotificationEnvelope>>("list of NotificationEnvelope").at(106)) \
    ROW(dismiss_notifications, sync_command("dismiss_notifications", app_handle("app"), arg::of<std::vector<std::string>>("ids")).returns<void>("null").at(107)) \
    ROW(set_notification_templates, sync_command("set_notification_templates", arg::of<types::args::NotificationTemplates>("templates")).returns<void>("null").at(109))
MERIVANE_ROWS(notifications, MERIVANE_NOTIFICATIONS_ROWS)
// clang-format on

} // namespace merivane::commands::rows
