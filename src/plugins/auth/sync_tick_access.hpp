#pragma once

#include <string>
#include <variant>

#include "commands/ports/account_ports.hpp"
#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

using SyncTickAccessOutcome = std::variant<commands::ports::SyncAccess, commands::ports::SyncTickEnd>;

// The access token of a server sync tick for the database user `db_user_id`: refreshed through
// the provider first when it expires within 30 seconds. When none can be had the tick ends; a
// transient failure takes the session offline, an invalid session is cleared (both with their
// side effects), anything else ends the tick as a terminal failure.
SyncTickAccessOutcome sync_tick_access(AuthState& state, const std::string& db_user_id);

// How a tick ends when sign-in failed to give it credentials with `error` under `generation`.
commands::ports::SyncTickEnd sync_auth_check(AuthState& state, std::uint64_t generation, const Error& error);

} // namespace merivane::auth
