#pragma once

#include <string_view>

#include "plugins/agent/tools/tool_call.hpp"
#include "types/agent/agent_events.hpp"

namespace merivane::agent::tools {

// Sends "agent-tool-progress-event" to the windows; a failure is only logged.
void emit_tool_progress(const ProgressReporter& reporter, std::string_view tool_name,
                        types::events::AgentToolProgressStatus status);

} // namespace merivane::agent::tools
