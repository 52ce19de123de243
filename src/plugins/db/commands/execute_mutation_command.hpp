#pragma once

#include <optional>
#include <string>

#include "commands/command_wrapper.hpp"
#include "commands/rows/db_rows.hpp"
#include "plugins/db/commands/write_commands.hpp"

namespace merivane::db {

// Registers the body of `db_execute_mutation`, whose row also takes the sign-in state. That state
// belongs to another feature, so the application, which sees both, names its type: `Auth` is the
// type registered as "AuthState", and `session_user(Auth&)` answers the signed-in user's id (none
// when signed out). Call after the state types are registered.
template <class Auth, class SessionUser>
void register_execute_mutation(commands::CommandRegistry& registry, SessionUser session_user) {
    registry.add(commands::rows::db_execute_mutation,
                 [session_user](const commands::CommandContext&, const DbState& state, Auth& auth,
                                types::args::ExecuteMutationInput input) -> commands::CommandResult<Json> {
                     auto r = db_execute_mutation(state, std::move(input), [&] { return session_user(auth); });
                     if (!r) return std::unexpected(commands::CommandFailure(r.error().render()));
                     return Json(nullptr);
                 });
}

} // namespace merivane::db
