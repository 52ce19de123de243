#pragma once

// Typed rows of the commands of sign-in and the session.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto auth_cancel_login = sync_command("auth_cancel_login", app_handle("app"), state<auth::AuthState>("state"), arg::of<types::args::AuthCancelLoginInput>("input")).returns<types::AuthCommandOutput>("record AuthCommandOutput").at(4);
inline constexpr auto auth_get_session = sync_command("auth_get_session", state<auth::AuthState>("state")).returns<types::AuthCommandOutput>("record AuthCommandOutput").at(5);
inline constexpr auto auth_init = async_command("auth_init", state<auth::AuthState>("state"), state<db::DbState>("dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(6);
inline constexpr auto auth_logout = async_command("auth_logout", app_handle("app"), state<auth::AuthState>("state"), state<db::DbState>("dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(7);
inline constexpr auto auth_refresh = async_command("auth_refresh", state<auth::AuthState>("state"), state<db::DbState>("dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(8);
inline constexpr auto auth_start_login = async_command("auth_start_login", app_handle("app"), state<auth::AuthState>("state")).returns<types::AuthStartLoginOutput>("record AuthStartLoginOutput", Failure::Text).at(9);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_auth_row(F&& f) {
    f(auth_cancel_login);
    f(auth_get_session);
    f(auth_init);
    f(auth_logout);
    f(auth_refresh);
    f(auth_start_login);
}

} // namespace merivane::commands::rows
