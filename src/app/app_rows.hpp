#pragma once

// Typed rows of the commands of the shell: readiness, locale and exit.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_APP_ROWS(ROW) \
    ROW(frontend_ready, sync_command("frontend_ready", app_handle("appHandle"), webview(), arg::of<bool>("startupSucceeded")).returns<void>("null").at(74)) \
    ROW(request_app_exit, sync_command("request_app_exit", app_handle("appHandle"), arg::of<bool>("confirm"), optional_arg<std::int32_t>("exitCode")).returns<void>("null").at(142)) \
    ROW(confirm_app_exit, sync_command("confirm_app_exit", app_handle("appHandle"), arg::of<bool>("confirmed")).returns<void>("null").at(143)) \
    ROW(confirm_app_exit_prepared, sync_command("confirm_app_exit_prepared", webview(), arg::of<std::uint64_t>("requestId"), arg::of<bool>("succeeded")).returns<void>("null").at(144)) \
    ROW(get_app_locale, sync_command("get_app_locale").returns<types::AppLocale>("enum AppLocale").at(25))
MERIVANE_ROWS(app, MERIVANE_APP_ROWS)
// clang-format on

} // namespace merivane::commands::rows
