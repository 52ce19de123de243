#include "plugins/agent/tools/fs_tools/fs_delete_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/log.hpp"

#include "support/files/path_components.hpp"
#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kDeleteDescription =
    "Delete a file inside the active context folder. The path must already resolve inside the active context - this tool "
    "never deletes a file outside it, even with approval; copy it in first with fs_copy_file if it needs to be removed from "
    "there. Deletion is irreversible, so the user is always asked to approve it, regardless of where inside the context the "
    "file lives.";

ToolResult<Json> delete_in_context(const FsToolEnv& env, const AgentToolContext& context, const std::string& path,
                                   const std::string& reason) {
    log::info("[agent::fs_delete_file] call path={}, reason={}", quote::plain(path), quote::plain(reason));
    auto resolved = resolve_existing_context_path(env, path);
    if (!resolved) return tool_fail(resolved.error());
    struct stat before {};
    if (::lstat(resolved->c_str(), &before) != 0) return tool_fail(os_error_text(errno));
    if (!S_ISREG(before.st_mode)) return tool_fail("Path is not a regular file: " + *resolved);

    auto folder = active_context_folder(env);
    if (!folder) return tool_fail(folder.error());
    std::optional<std::string> relative;
    if (*folder) relative = relative_to_folder(*resolved, **folder);

    auto approved = ask_fs_approval(env, context, types::AgentFsOperation::Delete, *resolved, relative, reason);
    if (!approved) return tool_fail(approved.error());
    if (!*approved) return tool_fail("User rejected file deletion: " + *resolved);

    // The approval may come minutes later: unlink only the file that was shown, found again
    // beneath the folder without following any link.
    const std::string changed = *resolved + " changed while waiting for approval; nothing was deleted";
    if (!*folder || !relative || relative->empty()) return tool_fail(changed);
    auto root = files::open_folder(**folder);
    if (!root) return tool_fail(changed);
    std::string parent_relative;
    if (!files::parent_of(*relative, parent_relative)) parent_relative = ".";
    auto parent = files::open_beneath_at(root->get(), parent_relative.empty() ? "." : parent_relative, O_RDONLY | O_DIRECTORY);
    if (!parent) return tool_fail(changed);
    files::FileDescriptor parent_fd(*parent);
    const std::string name = files::file_name_of(*relative);
    struct stat now {};
    if (::fstatat(parent_fd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) ||
        now.st_dev != before.st_dev || now.st_ino != before.st_ino)
        return tool_fail(changed);
    if (::unlinkat(parent_fd.get(), name.c_str(), 0) != 0) return tool_fail(os_error_text(errno));
    return Json{{"deleted", true}, {"path", *resolved}};
}

} // namespace

AgentTool fs_delete_file_tool(FsToolEnv env, AgentToolContext context) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("fs_delete_file",
                               std::string(kDeleteDescription),
                               Json{{"type", "object"},
                           {"properties",
                            {{"path",
                              {{"type", "string"},
                               {"description", "Absolute path inside the active context, or a path relative to the active context "
                                               "folder, of the file to delete."}}},
                             {"reason",
                              {{"type", "string"}, {"description", "Short explanation shown to the user when approving the deletion."}}}}},
                           {"required", Json::array({"path"})},
                           {"additionalProperties", false}});
    tool.definition = definition;
    tool.prepare = [env = std::move(env), context = std::move(context)](
                       const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        std::string path, reason;
        if (arguments.is_array()) {
            if (arguments.empty() || !arguments[0].is_string())
                return fail(std::string("invalid length or type, expected struct FsDeleteFileArgs"));
            path = arguments[0].get<std::string>();
            if (arguments.size() > 1) {
                if (!arguments[1].is_string()) return fail(std::string("invalid type: expected a string"));
                reason = arguments[1].get<std::string>();
            }
        } else {
            auto p = required_string_arg(arguments, "path");
            if (!p) return fail(p.error());
            auto r = optional_string_arg(arguments, "reason");
            if (!r) return fail(r.error());
            path = std::move(*p);
            reason = r->value_or("");
        }
        return [env, context, path = std::move(path), reason = std::move(reason)] { return delete_in_context(env, context, path, reason); };
    };
    return tool;
}

} // namespace merivane::agent::tools
