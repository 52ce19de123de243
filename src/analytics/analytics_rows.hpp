/*
 * Describes the two analytics commands as typed rows: name, client state, one argument and a null
 * result. register_commands attaches a handler to each row.
 */
#pragma once

// Typed rows of the commands of analytics.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_ANALYTICS_ROWS(ROW) \
    ROW(analytics_set_telegram_status, sync_command("analytics_set_telegram_status", state<analytics::AnalyticsClient>("state"), arg::of<types::args::MessengerAuthStatus>("status")).returns<void>("null").doc(docs::analytics_set_telegram_status).at(3)) \
    ROW(analytics_capture, sync_command("analytics_capture", state<analytics::AnalyticsClient>("state"), arg::of<analytics::AnalyticsEvent>("event")).returns<void>("null").at(2))
// A new command needs a row in the list above and a handler in register_commands.
MERIVANE_ROWS(analytics, MERIVANE_ANALYTICS_ROWS)
// clang-format on

} // namespace merivane::commands::rows
