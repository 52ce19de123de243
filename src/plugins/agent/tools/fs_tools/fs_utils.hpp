#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/ports/file_ports.hpp"
#include "plugins/agent/runtime/documents.hpp"
#include "plugins/agent/tools/db_query_readonly.hpp"
#include "support/files/path_utils.hpp"
#include "support/result.hpp"
#include "types/agent/agent_records.hpp"
#include "types/system_records.hpp"

namespace merivane::agent::tools {

// One walk of the files area's search worker, as the tool asks for it.
using AgentFileSearchRequest = commands::ports::FileSearchCall;
// The search worker (bound by the assembly); blocking; nothing or the worker's error text.
using AgentFileSearch = std::function<Result<>(const AgentFileSearchRequest&)>;

// The user's answer to an access outside the context folder, asked through the calling page's bridge.
Result<bool> ask_fs_approval_through_bridge(const AgentToolContext& context, types::AgentFsOperation operation,
                                            const std::string& path, const std::optional<std::string>& context_relative,
                                            const std::string& reason);

// What the file tools reach outside the agent: `query` and `context_path` always set (the
// assembly binds them from its ports). `approve` asks through the bridge unless a test answers.
struct FsToolEnv {
    ReadonlyQuery query;
    // The folder of a context by its id (not created); refuses an id that is no plain name.
    std::function<Result<std::string>(const std::string& context_id)> context_path;
    files::UserFolders user_folders = files::system_user_folders();
    // The files area's search worker.
    AgentFileSearch file_search;
    // Folders and files never offered to the agent (the credential store's), besides /proc, /sys, /dev.
    std::vector<std::string> private_paths;
    // The private paths as the running program has them; read once per tool set.
    std::function<std::vector<std::string>(const framework::AppHandle&)> private_paths_of;
    std::function<Result<bool>(const AgentToolContext&, types::AgentFsOperation, const std::string& path,
                                                   const std::optional<std::string>& context_relative, const std::string& reason)>
        approve = ask_fs_approval_through_bridge;
};

using FsResult = Result<std::string>;

inline constexpr std::string_view kNoActiveContext = "There is no active application context to use as filesystem root";
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kNoActiveContextRelative =
    "There is no active application context. Use an absolute path and approve access.";

Result<std::optional<std::string>> active_context_folder(const FsToolEnv& env);
FsResult require_active_context_folder(const FsToolEnv& env);

// Inside test: component by component, letter case significant.
bool is_inside_folder(const std::string& path, const std::string& folder);
// "<path> is not available to the agent" for /proc, /sys, /dev and the private paths.
std::optional<std::string> refuse_private_path(const FsToolEnv& env, const std::string& canonical);

FsResult resolve_fs_path(const FsToolEnv& env, const AgentToolContext& context, types::AgentFsOperation operation,
                         const std::optional<std::string>& requested, const std::string& reason);
// Asks the user about one file operation (env.approve, else the bridge): approved or not, or
// the request's failure text.
Result<bool> ask_fs_approval(const FsToolEnv& env, const AgentToolContext& context,
                                                 types::AgentFsOperation operation, const std::string& path,
                                                 const std::optional<std::string>& context_relative, const std::string& reason);

// The operating system's text for an error number: "<message> (os error <n>)".
std::string os_error_text(int error);

// `path` below `folder` as relative text ("" for the folder itself); none when not inside.
std::optional<std::string> relative_to_folder(const std::string& path, const std::string& folder);

// The parent folder of `canonical` (a path inside `folder`) opened beneath the folder's
// descriptor, and the final name.
struct ParentInContext {
    files::FileDescriptor parent;
    std::string name;
};
Result<ParentInContext> open_parent_in_context(const std::string& folder, const std::string& canonical);

// Opens a resolved path for reading (O_NONBLOCK, so a FIFO cannot hold the call): inside the
// active folder beneath its descriptor, outside it without following any link. A link swapped
// in after the resolution or the approval fails the open. A private file reached by another
// name (a hard link) is refused once open.
Result<files::FileDescriptor> open_resolved_for_reading(const FsToolEnv& env, const std::string& canonical);

FsResult resolve_existing_context_path(const FsToolEnv& env, const std::string& path);

// A write target inside the folder: the canonical parent joined with the final name. Missing
// parents are made beneath the folder's descriptor, so a link inside that points out refuses
// the call before anything is made.
FsResult resolve_writable_context_path(const FsToolEnv& env, const std::string& path);

// The same, with the target's parent opened beneath the context folder's descriptor, for
// writes and renames that must stay there whatever changes on disk meanwhile.
struct WritableTarget {
    std::string path;
    std::string name;
    files::FileDescriptor parent;
};
Result<WritableTarget> resolve_writable_target(const FsToolEnv& env, const std::string& path);

} // namespace merivane::agent::tools
