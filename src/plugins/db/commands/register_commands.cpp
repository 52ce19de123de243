#include "plugins/db/commands/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/db_rows.hpp"
#include "plugins/db/commands/query_commands.hpp"
#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/state/db_state.hpp"

namespace merivane::db {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;

void register_commands(commands::CommandRegistry& registry) {
    registry.add_state<DbState>("DbState");
    registry.add(commands::rows::probe_db_embedded, [](const CommandContext&, const DbState& state) -> CommandResult<types::DbEmbeddedProbe> {
        auto probe = probe_db_embedded(state);
        if (!probe) return std::unexpected(CommandFailure(probe.error().render()));
        return std::move(*probe);
    });
    registry.add(commands::rows::get_db_embedded_status,
                 [](const CommandContext&, const DbState& state) -> CommandResult<types::DbEmbeddedStatus> {
                     auto status = get_db_embedded_status(state);
                     if (!status) return std::unexpected(CommandFailure(status.error().render()));
                     return std::move(*status);
                 });
    register_write_commands(registry);
    register_query_commands(registry);
}

} // namespace merivane::db
