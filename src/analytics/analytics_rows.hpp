#pragma once

// Typed rows of the commands of analytics.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto analytics_set_telegram_status = sync_command("analytics_set_telegram_status", state<analytics::AnalyticsClient>("state"), arg::of<types::args::MessengerAuthStatus>("status")).returns<void>("null").doc(docs::analytics_set_telegram_status).at(3);
inline constexpr auto analytics_capture = sync_command("analytics_capture", state<analytics::AnalyticsClient>("state"), arg::of<analytics::AnalyticsEvent>("event")).returns<void>("null").at(2);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_analytics_row(F&& f) {
    f(analytics_set_telegram_status);
    f(analytics_capture);
}

} // namespace merivane::commands::rows
