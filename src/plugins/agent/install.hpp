#pragma once

#include "commands/install.hpp"
#include "plugins/agent/agent_state.hpp"

namespace merivane::agent {

// The agent's states: the model settings, the page bridge, the attachments.
inline void install(commands::Install& in) {
    in.state("AgentRuntime", agent_openai_settings());
    in.state("AgentBridge", agent_bridge_new());
    in.state("AgentAttachmentRegistry", attachment_registry_new());
}

} // namespace merivane::agent
