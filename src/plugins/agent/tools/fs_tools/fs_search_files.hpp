#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/runtime/documents.hpp"
#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "types/system_records.hpp"

namespace merivane::agent::tools {

inline constexpr std::size_t kSearchHitLimit = 50;

// Names, folder names and contents under the active context folder or an approved root; the
// worker is stopped at 50 distinct paths. Paths reached through a link to a folder are left out.
AgentTool fs_search_files_tool(FsToolEnv env, AgentToolContext context);

} // namespace merivane::agent::tools
