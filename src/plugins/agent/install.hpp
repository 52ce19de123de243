#pragma once

#include "commands/install.hpp"
#include "plugins/agent/agent_state.hpp"

namespace merivane::agent {

// The area: its states (settings, the page bridge, the attachments); its rows have no bodies yet.
inline void install(commands::Install& in) {
    in.state("AgentRuntime", agent_openai_settings());
    in.state("AgentBridge", agent_bridge_new());
    in.state("AgentAttachmentRegistry", attachment_registry_new());
}

} // namespace merivane::agent
