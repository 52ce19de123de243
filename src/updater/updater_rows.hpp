/*
 * Lists the six update commands as one macro, where ROW receives a command's name and the chained
 * row that describes it. The rows take consecutive positions 134 to 139 and share
 * Failure::UpdateError. Of the six, download_update is the one placed on Thread::Pool, although it
 * is a sync command.
 */
#pragma once

// Typed rows of the commands of updates.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_UPDATER_ROWS(ROW) \
    ROW(get_update_state, sync_command("get_update_state", webview()).returns<Json>("record AppUpdateState", Failure::UpdateError).declares<Outcome<types::AppUpdateState, types::UpdateError>>().at(134)) \
    ROW(check_update, async_command("check_update", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(135)) \
    ROW(download_update, sync_command("download_update", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(136).on(Thread::Pool)) \
    ROW(cancel_update_download, sync_command("cancel_update_download", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(137)) \
    ROW(apply_update_and_restart, async_command("apply_update_and_restart", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(138)) \
    ROW(confirm_update_reboot, async_command("confirm_update_reboot", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(139))
// The list is handed over by name: without parentheses the preprocessor leaves it unexpanded until
// MERIVANE_ROWS supplies a ROW.
MERIVANE_ROWS(updater, MERIVANE_UPDATER_ROWS)
// clang-format on

} // namespace merivane::commands::rows
