#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/command_wrapper.hpp"
#include "commands/install.hpp"
#include "commands/ports/account_ports.hpp"
#include "commands/rows/db_rows.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/commands/write_commands.hpp"

namespace merivane::db {

// Registers the body of `db_execute_mutation`, whose row also names the sign-in state: that state
// belongs to another area, reached through `session`, which answers the signed-in user's id
// (none when signed out) when the mutation runs.
inline void register_execute_mutation(commands::CommandRegistry& registry, commands::PortRef<commands::ports::SessionUser> session) {
    // Answered from the worker: no thread waits for the mutation (worker_reply.hpp).
    registry.add(commands::rows::db_execute_mutation,
                 [session](const commands::CommandContext& call, const DbState& state, commands::PortedState,
                           types::args::ExecuteMutationInput input) -> commands::CommandResult<Json> {
                     WorkerWaitWarning warning(call, state, DbWorkerRequestKind::mutation);
                     post_execute_mutation(
                         state, std::move(input), [session, app = call.app()] { return session->user_id(app); },
                         [reply = call.defer<Json>(), warning](Result<> outcome) mutable {
                             warning.answered();
                             if (!outcome) return reply.finish(as_text_result(Result<Json>(std::unexpected(std::move(outcome).error()))));
                             reply.finish(Json(nullptr));
                         });
                     return answered_later<Json>();
                 });
}

} // namespace merivane::db
