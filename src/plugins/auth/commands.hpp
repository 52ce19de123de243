#pragma once

#include "commands/command_registry.hpp"
#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

// Restores the session at start from the token store: confirms, refreshes or drops the record.
Result<AuthSession> auth_init(AuthState& state, const db::DbState& db_state);
// One refresh (or re-confirmation) of the current session.
Result<AuthSession> auth_refresh(AuthState& state, const db::DbState& db_state);
// Ends the session durably; the refresh token is revoked in the background.
Result<AuthSession> auth_logout(AuthState& state, const db::DbState& db_state);

// The state type "AuthState" and the bodies of the eight sign-in commands.
void register_commands(commands::CommandRegistry& registry);

} // namespace merivane::auth
