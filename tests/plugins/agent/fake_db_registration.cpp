/*
 * Adds the FakeDb and db::DbState pair to the registry first, then registers the agent's commands
 * with the moved ports.
 */
#include "plugins/agent/fake_db_registration.hpp"

#include "plugins/agent/register_commands.hpp"

namespace merivane::agent {

void register_commands_over_fake_db(commands::CommandRegistry& registry, AgentPorts<FakeDb> ports) {
    registry.add_state<FakeDb, db::DbState>();
    register_commands(registry, std::move(ports));
}

} // namespace merivane::agent
