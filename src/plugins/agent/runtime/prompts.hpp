#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace merivane::agent {

// The system prompt of the first request, which has the workspace tools.
extern const std::string_view TOOL_MODE_SYSTEM_PROMPT;
// The system prompt of the re-ask, which carries the collected documents and no tools.
extern const std::string_view ATTACHMENT_MODE_SYSTEM_PROMPT;

// Their system messages as the model client sends them, written once per process.
const std::shared_ptr<const std::string>& tool_mode_system_message();
const std::shared_ptr<const std::string>& attachment_mode_system_message();

} // namespace merivane::agent
