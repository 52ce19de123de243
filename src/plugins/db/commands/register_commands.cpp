/*
 * Installs the database commands on the registry: the shared state type, two status bodies, then
 * the write and query groups. The probe uses the general worker reply helper, while the status
 * body defers its own reply and finishes it in a callback.
 */
#include "plugins/db/commands/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "plugins/db/commands/query_commands.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/state/db_state.hpp"

namespace merivane::db {

using commands::CommandContext;
using commands::CommandResult;

void register_commands(commands::CommandRegistry& registry, ContextRemovalHooks removal) {
    registry.add_state<DbState>();
    // Both answer from the worker (worker_reply.hpp), holding no thread while they wait.
    registry.add(commands::rows::probe_db_embedded, [](const CommandContext& call, const DbState& state) -> CommandResult<types::DbEmbeddedProbe> {
        return reply_from_worker<types::DbEmbeddedProbe>(call, state, DbWorkerRequestKind::probe, db_worker_probe);
    });
    registry.add(commands::rows::get_db_embedded_status,
                 [](const CommandContext& call, const DbState& state) -> CommandResult<types::DbEmbeddedStatus> {
                     // Created before the request is posted, so that the whole wait is covered.
                     WorkerWaitWarning warning(state, DbWorkerRequestKind::sync_blocked_mutations);
                     // The body returns without waiting for the callback, so the callback owns its
                     // reply and warning by value.
                     post_db_embedded_status(state, [reply = call.defer<types::DbEmbeddedStatus>(),
                                                     warning](Result<types::DbEmbeddedStatus> status) mutable {
                         // Called before the status is looked at, so a failure ends the wait just
                         // as a success does.
                         warning.answered();
                         reply.finish(as_text_result(std::move(status)));
                     });
                     return answered_later<types::DbEmbeddedStatus>();
                 });
    register_write_commands(registry, std::move(removal));
    register_query_commands(registry);
}

} // namespace merivane::db
