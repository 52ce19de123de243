#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/command_wrapper.hpp"
#include "commands/install.hpp"
#include "commands/ports/account_ports.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/db_rows.hpp"

namespace merivane::db {

// Registers the body of `db_execute_mutation`, whose row also names the sign-in state: that state
// belongs to another area, reached through `session`, which answers the signed-in user's id
// (none when signed out) when the mutation runs. Defined in one file: reading the input instantiates
// a reader per mutation.
void register_execute_mutation(commands::CommandRegistry& registry, commands::PortRef<commands::ports::SessionUser> session);

} // namespace merivane::db
