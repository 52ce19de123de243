#pragma once

#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/tool_call.hpp"

namespace merivane::agent::tools {

// Creates or replaces a text file inside the active context folder, through a temporary
// sibling renamed over it beneath the folder's descriptor.
AgentTool fs_write_file_tool(FsToolEnv env);

} // namespace merivane::agent::tools
