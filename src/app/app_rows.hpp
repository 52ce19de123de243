#pragma once

// Typed rows of the commands of the shell: readiness, locale and exit.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto frontend_ready = sync_command("frontend_ready", app_handle("appHandle"), webview(), arg::of<bool>("startupSucceeded")).returns<void>("null").at(74);
inline constexpr auto request_app_exit = sync_command("request_app_exit", app_handle("appHandle"), arg::of<bool>("confirm"), optional_arg<std::int32_t>("exitCode")).returns<void>("null").at(142);
inline constexpr auto confirm_app_exit = sync_command("confirm_app_exit", app_handle("appHandle"), arg::of<bool>("confirmed")).returns<void>("null").at(143);
inline constexpr auto confirm_app_exit_prepared = sync_command("confirm_app_exit_prepared", webview(), arg::of<std::uint64_t>("requestId"), arg::of<bool>("succeeded")).returns<void>("null").at(144);
inline constexpr auto get_app_locale = sync_command("get_app_locale").returns<types::AppLocale>("enum AppLocale").at(25);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_app_row(F&& f) {
    f(frontend_ready);
    f(request_app_exit);
    f(confirm_app_exit);
    f(confirm_app_exit_prepared);
    f(get_app_locale);
}

} // namespace merivane::commands::rows
