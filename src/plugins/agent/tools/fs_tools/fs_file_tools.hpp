#pragma once

#include "plugins/agent/runtime/documents.hpp"
#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/tool_call.hpp"

namespace merivane::agent::tools {

// Queues a regular file (inside the folder, or outside once approved) for the follow-up request.
AgentTool fs_read_file_tool(FsToolEnv env, AgentToolContext context);
// Copies a regular file into the folder, streamed into the temporary sibling.
AgentTool fs_copy_file_tool(FsToolEnv env, AgentToolContext context);
// Renames a regular file within the folder, both ends beneath its descriptor.
AgentTool fs_move_file_tool(FsToolEnv env);


} // namespace merivane::agent::tools
