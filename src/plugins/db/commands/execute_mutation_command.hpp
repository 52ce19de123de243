#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/command_wrapper.hpp"
#include "commands/rows/db_rows.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/commands/write_commands.hpp"

namespace merivane::db {

// Registers the body of `db_execute_mutation`, whose row also takes the sign-in state. That state
// belongs to another feature, so the application, which sees both, names its type: `Auth` is the
// type registered as "AuthState", and `session_user(Auth&)` answers the signed-in user's id (none
// when signed out). Call after the state types are registered.
template <class Auth, class SessionUser>
void register_execute_mutation(commands::CommandRegistry& registry, SessionUser session_user) {
    // Answered from the worker: no thread waits for the mutation (worker_reply.hpp).
    registry.add(commands::rows::db_execute_mutation,
                 [session_user](const commands::CommandContext& call, const DbState& state, std::shared_ptr<Auth> auth,
                                types::args::ExecuteMutationInput input) -> commands::CommandResult<Json> {
                     WorkerWaitWarning warning(call, state, DbWorkerRequestKind::mutation);
                     post_execute_mutation(
                         state, std::move(input), [session_user, auth] { return session_user(*auth); },
                         [reply = call.defer<Json>(), warning](Result<> outcome) mutable {
                             warning.answered();
                             if (!outcome) return reply.finish(as_text_result(Result<Json>(std::unexpected(std::move(outcome).error()))));
                             reply.finish(Json(nullptr));
                         });
                     return answered_later<Json>();
                 });
}

} // namespace merivane::db
