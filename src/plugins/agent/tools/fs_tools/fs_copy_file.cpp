#include <sys/stat.h>
#include <unistd.h>

#include "support/log.hpp"

#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kCopyDescription =
    "Copy a file into the active context folder. The destination is always resolved inside the active context - a "
    "destination that would resolve outside it is rejected. The source may be inside the active context (to duplicate a "
    "file) or outside it (for example under \"~/Downloads\" or \"~/Documents\"); a source outside the active context requires "
    "user approval first. This is the only tool that can bring an external file into the context - fs_move_file, "
    "fs_delete_file, and fs_write_file only ever operate on files already inside it, so copy external files in with this "
    "tool before working on them further.";
constexpr std::string_view kOverwriteDescription =
    "Set to true to replace an existing file at the destination. Defaults to false, which fails if the destination already "
    "exists.";

struct CopyMoveArgs {
    std::string source;
    std::string destination;
    std::string reason;
    bool overwrite = false;
};

Result<CopyMoveArgs> decode_copy_move(const Json& arguments, bool with_reason) {
    CopyMoveArgs args;
    auto source = required_string_arg(arguments, "sourcePath");
    if (!source) return fail(source.error());
    auto destination = required_string_arg(arguments, "destinationPath");
    if (!destination) return fail(destination.error());
    args.source = std::move(*source);
    args.destination = std::move(*destination);
    if (auto r = arguments.find("reason"); with_reason && r != arguments.end()) {
        if (!r->is_string()) return fail(std::string("invalid type: expected a string"));
        args.reason = r->get<std::string>();
    }
    if (auto o = arguments.find("overwrite"); o != arguments.end()) {
        if (!o->is_boolean()) return fail(std::string("invalid type: expected a boolean"));
        args.overwrite = o->get<bool>();
    }
    return args;
}

std::string exists_text(const std::string& destination) {
    return "Destination already exists: " + destination + ". Pass overwrite=true to replace it.";
}

ToolResult<Json> copy_into_context(const FsToolEnv& env, const AgentToolContext& context, const CopyMoveArgs& args) {
    log::info("[agent::fs_copy_file] call source_path={}, destination_path={}, overwrite={}", quote::plain(args.source),
              quote::plain(args.destination), args.overwrite);
    auto source = resolve_fs_path(env, context, types::AgentFsOperation::Copy, args.source, args.reason);
    if (!source) return tool_fail(source.error());
    struct stat st {};
    if (::stat(source->c_str(), &st) != 0) return tool_fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return tool_fail("Source path is not a regular file: " + *source);
    auto target = resolve_writable_target(env, args.destination);
    if (!target) return tool_fail(target.error());
    if (struct stat existing {}; !args.overwrite && ::fstatat(target->parent.get(), target->name.c_str(), &existing, 0) == 0)
        return tool_fail(exists_text(target->path));

    auto input = open_resolved_for_reading(env, *source);
    if (!input) return tool_fail(input.error());
    struct stat opened {};
    if (::fstat(input->get(), &opened) != 0) return tool_fail(os_error_text(errno));
    if (!S_ISREG(opened.st_mode)) return tool_fail("Source path is not a regular file: " + *source);
    std::uint64_t copied = 0;
    auto written = files::write_temp_file_at(target->parent.get(), target->name, target->path, [&](char* buffer, std::size_t size) -> long {
        auto n = ::read(input->get(), buffer, size);
        if (n > 0) copied += static_cast<std::uint64_t>(n);
        return static_cast<long>(n);
    });
    if (!written) return tool_fail(written.error());
    return Json{{"bytesCopied", copied}, {"destinationPath", target->path}, {"sourcePath", *source}};
}

ToolResult<Json> move_in_context(const FsToolEnv& env, const CopyMoveArgs& args) {
    log::info("[agent::fs_move_file] call source_path={}, destination_path={}, overwrite={}", quote::plain(args.source),
              quote::plain(args.destination), args.overwrite);
    auto source = resolve_existing_context_path(env, args.source);
    if (!source) return tool_fail(source.error());
    struct stat st {};
    if (::stat(source->c_str(), &st) != 0) return tool_fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return tool_fail("Source path is not a regular file: " + *source);
    auto target = resolve_writable_target(env, args.destination);
    if (!target) return tool_fail(target.error());
    if (struct stat existing {}; !args.overwrite && ::fstatat(target->parent.get(), target->name.c_str(), &existing, 0) == 0)
        return tool_fail(exists_text(target->path));
    auto folder = require_active_context_folder(env);
    if (!folder) return tool_fail(folder.error());
    auto from = open_parent_in_context(*folder, *source);
    if (!from) return tool_fail(from.error());
    int renamed = args.overwrite ? ::renameat(from->parent.get(), from->name.c_str(), target->parent.get(), target->name.c_str())
                                 : ::renameat2(from->parent.get(), from->name.c_str(), target->parent.get(), target->name.c_str(),
                                               RENAME_NOREPLACE);
    if (renamed != 0) {
        if (errno == EEXIST) return tool_fail(exists_text(target->path));
        return tool_fail(os_error_text(errno));
    }
    return Json{{"destinationPath", target->path}, {"sourcePath", *source}};
}

Json copy_move_parameters(bool copy) {
    Json properties = Json::object();
    properties["sourcePath"] = {
        {"type", "string"},
        {"description", copy ? "Absolute file path, a path relative to the active context folder, or a user-home path such as "
                               "\"~/Downloads/file.txt\" or \"~/Documents/file.txt\"."
                             : "Absolute path inside the active context, or a path relative to the active context folder, of the "
                               "file to move."}};
    properties["destinationPath"] = {
        {"type", "string"},
        {"description", copy ? "Absolute path inside the active context, or a path relative to the active context folder, for the copy."
                             : "Absolute path inside the active context, or a path relative to the active context folder, to move "
                               "the file to."}};
    if (copy)
        properties["reason"] = {{"type", "string"},
                                {"description", "Short explanation shown to the user when the source is outside the active context folder."}};
    properties["overwrite"] = {{"type", "boolean"}, {"description", kOverwriteDescription}};
    return Json{{"type", "object"},
                {"properties", std::move(properties)},
                {"required", Json::array({"sourcePath", "destinationPath"})},
                {"additionalProperties", false}};
}

} // namespace

AgentTool fs_copy_file_tool(FsToolEnv env, AgentToolContext context) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("fs_copy_file",
                               std::string(kCopyDescription),
                               copy_move_parameters(true));
    tool.definition = definition;
    tool.prepare = [env = std::move(env), context = std::move(context)](
                       const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        auto args = decode_copy_move(arguments, true);
        if (!args) return fail(args.error());
        return [env, context, args = std::move(*args)] { return copy_into_context(env, context, args); };
    };
    return tool;
}

AgentTool fs_move_file_tool(FsToolEnv env) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("fs_move_file",
                               "Move or rename a file within the active context folder. Both the source and the destination must "
                                      "already resolve inside the active context - this tool never touches a file that is outside it, "
                                      "even with approval. If the source is outside the active context, copy it in first with "
                                      "fs_copy_file, then move it.",
                               copy_move_parameters(false));
    tool.definition = definition;
    tool.prepare = [env = std::move(env)](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        auto args = decode_copy_move(arguments, false);
        if (!args) return fail(args.error());
        return [env, args = std::move(*args)] { return move_in_context(env, args); };
    };
    return tool;
}

} // namespace merivane::agent::tools
