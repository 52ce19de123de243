#pragma once

#include <string_view>

namespace merivane::agent {

// The system prompt of the first request, which has the workspace tools.
extern const std::string_view TOOL_MODE_SYSTEM_PROMPT;
// The system prompt of the re-ask, which carries the collected documents and no tools.
extern const std::string_view ATTACHMENT_MODE_SYSTEM_PROMPT;

} // namespace merivane::agent
