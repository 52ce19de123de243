#pragma once

// Typed rows of the commands of updates.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto get_update_state = sync_command("get_update_state", webview()).returns<Json>("record AppUpdateState", Failure::UpdateError).declares<Outcome<types::AppUpdateState, types::UpdateError>>().at(134);
inline constexpr auto check_update = async_command("check_update", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(135);
inline constexpr auto download_update = sync_command("download_update", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(136).on(Thread::Pool);
inline constexpr auto cancel_update_download = sync_command("cancel_update_download", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(137);
inline constexpr auto apply_update_and_restart = async_command("apply_update_and_restart", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(138);
inline constexpr auto confirm_update_reboot = async_command("confirm_update_reboot", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(139);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_updater_row(F&& f) {
    f(get_update_state);
    f(check_update);
    f(download_update);
    f(cancel_update_download);
    f(apply_update_and_restart);
    f(confirm_update_reboot);
}

} // namespace merivane::commands::rows
