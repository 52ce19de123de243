#pragma once

#include "plugins/agent/runtime/documents.hpp"
#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/tool_call.hpp"

namespace merivane::agent::tools {

// Deletes one regular file inside the active context folder once the user approves. The file's
// device and inode are kept from before the approval; afterwards only that same regular file is
// unlinked, beneath the folder's descriptor.
AgentTool fs_delete_file_tool(FsToolEnv env, AgentToolContext context);

} // namespace merivane::agent::tools
