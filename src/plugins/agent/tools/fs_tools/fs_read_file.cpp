#include <sys/stat.h>

#include "support/log.hpp"

#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kReadDescription =
    "Attach a file to the model request. Images and audio are Base64-encoded using the model client's native content "
    "types, UTF-8 files are attached as text, PDF files as documents, and DOCX/PPTX files are converted to PDF first. Files "
    "inside the active context folder are read directly. When the user asks to read a file from Downloads or Documents, use "
    "a path under \"~/Downloads\" or \"~/Documents\". Files outside the active context folder require user approval first.";
constexpr std::string_view kAttachedContent = "File is authorized and will be attached directly to the next model request.";

} // namespace

AgentTool fs_read_file_tool(FsToolEnv env, AgentToolContext context) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("fs_read_file",
                               std::string(kReadDescription),
                               Json{{"type", "object"},
                 {"properties",
                  {{"path",
                    {{"type", "string"},
                     {"description",
                      "Absolute file path, a path relative to the active context folder, or a user-home path such as "
                      "\"~/Downloads/file.txt\" or \"~/Documents/file.txt\". Use \"~/Downloads\" for files in downloads and "
                      "\"~/Documents\" for files in documents."}}},
                   {"reason",
                    {{"type", "string"},
                     {"description", "Short explanation shown to the user when the file is outside the active context folder."}}},
                   {"maxBytes",
                    {{"type", "number"}, {"description", "Optional maximum number of bytes to return. The runtime caps this value."}}}}},
                 {"required", Json::array({"path"})},
                 {"additionalProperties", false}});
    tool.definition = definition;
    tool.prepare = [env = std::move(env), context = std::move(context)](
                       const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        auto path = required_string_arg(arguments, "path");
        if (!path) return fail(path.error());
        std::string reason;
        if (auto r = arguments.find("reason"); r != arguments.end()) {
            if (!r->is_string()) return fail(std::string("invalid type: expected a string"));
            reason = r->get<std::string>();
        }
        std::optional<std::uint64_t> max_bytes;
        if (auto m = arguments.find("maxBytes"); m != arguments.end() && !m->is_null()) {
            if (!m->is_number_unsigned() && !(m->is_number_integer() && m->get<std::int64_t>() >= 0))
                return fail(std::string("invalid type: expected u64"));
            max_bytes = m->get<std::uint64_t>();
        }
        return [env, context, path = std::move(*path), reason = std::move(reason), max_bytes]() -> ToolResult<Json> {
            auto shown_max = max_bytes ? "Some(" + std::to_string(*max_bytes) + ")" : std::string("None");
            log::info("[agent::fs_read_file] call path={}, reason={}, max_bytes={}", quote::plain(path), quote::plain(reason), shown_max);
            log::info("[agent::fs_read_file] read_file requested path={}, reason={}, max_bytes={}", quote::plain(path),
                      quote::plain(reason), shown_max);
            auto resolved = resolve_fs_path(env, context, types::AgentFsOperation::Read, path, reason);
            if (!resolved) return tool_fail(resolved.error());
            // What was approved is opened now, without following a link swapped in since, and the
            // re-ask reads this descriptor: the path is never opened again.
            auto opened = open_resolved_for_reading(env, *resolved);
            if (!opened) return tool_fail(opened.error());
            struct stat st {};
            if (::fstat(opened->get(), &st) != 0) return tool_fail(os_error_text(errno));
            // Only regular files: a FIFO or a device would hold the turn when it is read.
            if (!S_ISREG(st.st_mode)) return tool_fail("Path is not a regular file: " + *resolved);
            auto document = std::make_shared<const files::FileDescriptor>(std::move(*opened));
            if (auto queued = load_agent_document(context, *resolved, std::move(document)); !queued) return tool_fail(queued.error());
            return Json{{"content", kAttachedContent},
                        {"encoding", "attachment"},
                        {"mimeType", files::mime_type_for_path(*resolved)},
                        {"path", *resolved},
                        {"sizeBytes", static_cast<std::uint64_t>(st.st_size)},
                        {"truncated", false}};
        };
    };
    return tool;
}

} // namespace merivane::agent::tools
