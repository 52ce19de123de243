#include "plugins/agent/tools/db_scheme_with_description.hpp"

#include <map>
#include <utility>

#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kSchemaSql =
    "SELECT table_name, column_name, data_type, is_nullable, ordinal_position FROM information_schema.columns WHERE "
    "table_schema = 'public' ORDER BY table_name, ordinal_position";

constexpr std::pair<std::string_view, std::string_view> kTableDescriptions[] = {
    {"stage", "Per-context stage/layout state."},
    {"context", "User workspace/context. This is the top-level entity for canvas, files, chats and onboarding context."},
    {"app_state", "Singleton application state, including the active context/workspace."},
    {"canvas_app", "Application/window placed on the canvas. Rows may represent web pages, file webviews or app surfaces."},
    {"canvas_split", "Split-screen relation between two canvas apps inside a context."},
    {"messenger_chat", "Messenger chat metadata and stored chat payload."},
    {"context_runtime", "Runtime view state for a context, such as active canvas app or active split."},
    {"messenger_message", "Stored messenger messages for a messenger chat."},
    {"messenger_added_chat", "Relation that attaches a messenger chat to an application context."},
};

struct ColumnDescription {
    std::string_view table, column, text;
};
constexpr ColumnDescription kColumnDescriptions[] = {
    {"context", "id", "Context id."},
    {"context", "title", "Human-visible context title."},
    {"context", "color", "Context color in hex format."},
    {"context", "description", "Optional context description."},
    {"context", "archived", "Whether the context is archived."},
    {"context", "deleted", "Soft-delete marker."},
    {"context", "last_visit_at", "Last time the context was visited."},
    {"app_state", "active_context_id", "Currently selected/open context id."},
    {"context_runtime", "id", "Context id; also primary key."},
    {"context_runtime", "active_split_id", "Active canvas split id."},
    {"context_runtime", "active_solo_app_id", "Active single canvas app id."},
    {"canvas_app", "context_id", "Owning context/workspace id."},
    {"canvas_app", "name", "Visible app/window title."},
    {"canvas_app", "url", "URL for webview/browser-backed canvas apps."},
    {"canvas_app", "file_path", "Path of a file opened on the canvas."},
    {"canvas_app", "file_source", "Where file_path should be resolved from: context, os or absolute."},
    {"canvas_app", "visible_on_canvas", "Whether the app is visible on the canvas."},
    {"canvas_app", "deleted", "Soft-delete marker."},
    {"canvas_split", "context_id", "Owning context/workspace id."},
    {"canvas_split", "left_app_id", "Left member canvas app id."},
    {"canvas_split", "right_app_id", "Right member canvas app id."},
    {"messenger_chat", "data", "JSON payload with chat metadata/content snapshot."},
    {"messenger_message", "data", "JSON payload with message content and metadata."},
    {"messenger_added_chat", "chat_ref", "Referenced messenger_chat id."},
    {"messenger_added_chat", "context_id", "Context/workspace id that includes this chat."},
};

Json optional_text(std::optional<std::string_view> text) { return text ? Json(std::string(*text)) : Json(nullptr); }

bool equals_yes(const std::string& text) {
    return ascii::iequals(text, "yes");
}

} // namespace

std::optional<std::string_view> table_description(std::string_view table) {
    for (auto [name, text] : kTableDescriptions)
        if (name == table) return text;
    return std::nullopt;
}

std::optional<std::string_view> column_description(std::string_view table, std::string_view column) {
    for (const auto& entry : kColumnDescriptions)
        if (entry.table == table && entry.column == column) return entry.text;
    return std::nullopt;
}

Result<std::string> schema_row_string_field(const Json& row, std::string_view field) {
    if (row.is_object())
        if (auto it = row.find(std::string(field)); it != row.end() && it->is_string()) return it->get<std::string>();
    return fail("Schema row is missing string field: " + std::string(field));
}

ToolResult<Json> describe_schema(const ReadonlyQuery& query) {
    auto rows = query(std::string(kSchemaSql), {});
    if (!rows) return tool_fail(rows.error());
    std::map<std::string, Json> tables;
    for (const auto& row : *rows) {
        std::string fields[3];
        const std::string_view names[3] = {"table_name", "column_name", "data_type"};
        for (int i = 0; i < 3; ++i) {
            auto value = schema_row_string_field(row, names[i]);
            if (!value) return tool_fail(value.error());
            fields[i] = std::move(*value);
        }
        auto nullable_text = schema_row_string_field(row, "is_nullable");
        auto& columns = tables.try_emplace(fields[0], Json::array()).first->second;
        columns.push_back(Json{{"dataType", fields[2]},
                               {"description", optional_text(column_description(fields[0], fields[1]))},
                               {"name", fields[1]},
                               {"nullable", nullable_text && equals_yes(*nullable_text)}});
    }
    Json result = Json::array();
    for (auto& [name, columns] : tables)
        result.push_back(Json{{"columns", std::move(columns)}, {"description", optional_text(table_description(name))}, {"name", name}});
    return result;
}

AgentTool db_scheme_with_description_tool(ReadonlyQuery query) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("db_scheme_with_description",
                               "Return the application database schema with human descriptions for important tables and columns. Use this "
                       "before db_query_readonly when you need application context.",
                               Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}, {"additionalProperties", false}});
    tool.definition = definition;
    tool.prepare = [query = std::move(query)](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        if (!arguments.is_object() && !(arguments.is_array() && arguments.empty()))
            return fail(std::string("invalid type: expected struct DbSchemeWithDescriptionArgs"));
        return [query] {
            log::info("[agent::db_scheme_with_description] call");
            return describe_schema(query);
        };
    };
    return tool;
}

} // namespace merivane::agent::tools
