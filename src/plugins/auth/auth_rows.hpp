/*
 * Describes six sign-in and session commands as one macro table, each row giving the command's
 * name, its parameters, its return type and a number from 4 to 9. The two synchronous rows only
 * cancel a login or read the session; the four asynchronous ones also state Failure::Text.
 */
#pragma once

// Typed rows of the commands of sign-in and the session.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_AUTH_ROWS(ROW) \
    ROW(auth_cancel_login, sync_command("auth_cancel_login", app_handle("app"), state<auth::AuthState>("state"), arg::of<types::args::AuthCancelLoginInput>("input")).returns<types::AuthCommandOutput>("record AuthCommandOutput").at(4)) \
    ROW(auth_get_session, sync_command("auth_get_session", state<auth::AuthState>("state")).returns<types::AuthCommandOutput>("record AuthCommandOutput").at(5)) \
    ROW(auth_init, async_command("auth_init", state<auth::AuthState>("state"), state<db::DbState>("dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(6)) \
    ROW(auth_logout, async_command("auth_logout", app_handle("app"), state<auth::AuthState>("state"), state<db::DbState>("dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(7)) \
    ROW(auth_refresh, async_command("auth_refresh", state<auth::AuthState>("state"), state<db::DbState>("dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(8)) \
    ROW(auth_start_login, async_command("auth_start_login", app_handle("app"), state<auth::AuthState>("state")).returns<types::AuthStartLoginOutput>("record AuthStartLoginOutput", Failure::Text).at(9))
// The table takes the row macro as its parameter, so the same list can be expanded with different
// definitions of ROW. Each row but the last needs its trailing backslash to stay in the macro.
MERIVANE_ROWS(auth, MERIVANE_AUTH_ROWS)
// clang-format on

} // namespace merivane::commands::rows
