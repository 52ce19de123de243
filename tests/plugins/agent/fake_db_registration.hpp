#pragma once

#include <atomic>
#include <string>

#include "plugins/agent/agent_ports.hpp"
#include "support/json.hpp"

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::agent {

// The database state the rows name, as the command tests bind it: the provider rows of two
// agents and the active context, answered by the test's query port.
struct FakeDb {
    std::string endpoint;
    Json active_context;
    std::atomic<int> queries{0};
};

// The agent's registration over FakeDb (compiled once, apart from the tests that use it).
void register_commands_over_fake_db(commands::CommandRegistry& registry, AgentPorts<FakeDb> ports);

} // namespace merivane::agent
