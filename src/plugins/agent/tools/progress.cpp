#include "plugins/agent/tools/progress.hpp"

#include "support/log.hpp"

#include "commands/event_emitter.hpp"
#include "types/agent/agent_events.hpp"

namespace merivane::agent::tools {

void emit_tool_progress(const ProgressReporter& reporter, std::string_view tool_name,
                        types::events::AgentToolProgressStatus status) {
    types::events::AgentToolProgressData data{.chat_id = reporter.chat_id, .tool_name = std::string(tool_name), .status = status};
    if (auto sent = commands::emit<types::events::AgentToolProgressEvent>(reporter.app, std::move(data)); !sent)
        log::warn("[agent::tools::progress] failed to emit tool progress: {}", sent.error().render());
}

} // namespace merivane::agent::tools
