#pragma once

#include "commands/command_registry.hpp"
#include "commands/command_wrapper.hpp"
#include "plugins/auth/auth_rows.hpp"
#include "plugins/auth/auth_state.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_records.hpp"

namespace merivane::auth {

// Restores the session at start from the token store: confirms, refreshes or drops the record.
Result<AuthSession> auth_init(AuthState& state);
// One refresh (or re-confirmation) of the current session.
Result<AuthSession> auth_refresh(AuthState& state);
// Ends the session durably; the refresh token is revoked in the background.
Result<AuthSession> auth_logout(AuthState& state);

// The state type "AuthState" and the bodies of auth_get_session, auth_start_login and
// auth_cancel_login.
void register_commands(commands::CommandRegistry& registry);

// A command's answer: the session, or the error's full chain as text.
commands::CommandResult<types::AuthCommandOutput> session_output(Result<AuthSession> session);

// The bodies of auth_init, auth_refresh and auth_logout. Their rows also name the database state,
// which sign-in reaches through its environment's port; a test may name the type itself.
template <class DbState = commands::PortedState>
void register_session_commands(commands::CommandRegistry& registry) {
    using Output = commands::CommandResult<types::AuthCommandOutput>;
    registry.add(commands::rows::auth_init, [](const commands::CommandContext&, AuthState& state, const DbState&) -> Output {
        return session_output(auth_init(state));
    });
    registry.add(commands::rows::auth_refresh, [](const commands::CommandContext&, AuthState& state, const DbState&) -> Output {
        return session_output(auth_refresh(state));
    });
    registry.add(commands::rows::auth_logout, [](const commands::CommandContext&, AuthState& state, const DbState&) -> Output {
        return session_output(auth_logout(state));
    });
}

} // namespace merivane::auth
