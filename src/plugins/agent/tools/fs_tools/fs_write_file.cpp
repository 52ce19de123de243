#include "plugins/agent/tools/fs_tools/fs_write_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "support/log.hpp"
#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kWriteDescription =
    "Create or overwrite a text file inside the active context folder. The path is always resolved inside the active "
    "context - an absolute path or relative path that would resolve outside it is rejected. Missing parent directories "
    "inside the context are created automatically. Content is UTF-8 text only; there is no support for binary content. To "
    "bring an external file into the context first, use fs_copy_file - fs_write_file never touches paths outside the "
    "active context.";

} // namespace

AgentTool fs_write_file_tool(FsToolEnv env) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("fs_write_file",
                               std::string(kWriteDescription),
                               Json{{"type", "object"},
                 {"properties",
                  {{"path",
                    {{"type", "string"},
                     {"description", "Absolute path inside the active context, or a path relative to the active context folder."}}},
                   {"content",
                    {{"type", "string"},
                     {"description", "UTF-8 text content to write. Replaces the file entirely if it already exists."}}}}},
                 {"required", Json::array({"path", "content"})},
                 {"additionalProperties", false}});
    tool.definition = definition;
    tool.prepare = [env = std::move(env)](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        std::string path, content;
        if (arguments.is_array()) {
            if (arguments.size() < 2 || !arguments[0].is_string() || !arguments[1].is_string())
                return fail(std::string("invalid length or type, expected struct FsWriteFileArgs"));
            path = arguments[0].get<std::string>();
            content = arguments[1].get<std::string>();
        } else {
            auto p = required_string_arg(arguments, "path");
            if (!p) return fail(p.error());
            auto c = required_string_arg(arguments, "content");
            if (!c) return fail(c.error());
            path = std::move(*p);
            content = std::move(*c);
        }
        return [env, path = std::move(path), content = std::move(content)]() -> ToolResult<Json> {
            log::info("[agent::fs_write_file] call path={}, content_len={}", quote::plain(path), content.size());
            auto target = resolve_writable_target(env, path);
            if (!target) return tool_fail(target.error());
            if (struct stat st {}; ::fstatat(target->parent.get(), target->name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
                return tool_fail("Path is a directory, not a file: " + target->path);
            std::size_t offset = 0;
            auto written = files::write_temp_file_at(target->parent.get(), target->name, target->path,
                                                     [&](char* buffer, std::size_t size) -> long {
                                                         auto n = std::min(size, content.size() - offset);
                                                         std::memcpy(buffer, content.data() + offset, n);
                                                         offset += n;
                                                         return static_cast<long>(n);
                                                     });
            if (!written) return tool_fail(written.error());
            return Json{{"bytesWritten", content.size()}, {"path", target->path}};
        };
    };
    return tool;
}

} // namespace merivane::agent::tools
