#pragma once

#include "plugins/db/commands/write_commands.hpp"

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::db {

// Registers the state type "DbState", the bodies of `probe_db_embedded` and
// `get_db_embedded_status`, and those of the write path (write_commands.hpp).
void register_commands(commands::CommandRegistry& registry, ContextRemovalHooks removal = {});

} // namespace merivane::db
