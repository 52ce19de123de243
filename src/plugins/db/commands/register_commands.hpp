#pragma once

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::db {

// Registers the state type "DbState" and the bodies of `probe_db_embedded` and
// `get_db_embedded_status`.
void register_commands(commands::CommandRegistry& registry);

} // namespace merivane::db
