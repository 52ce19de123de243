#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/agent/tools/db_query_readonly.hpp"

namespace merivane::agent::tools {

std::optional<std::string_view> table_description(std::string_view table);
std::optional<std::string_view> column_description(std::string_view table, std::string_view column);
// The row's text field, or "Schema row is missing string field: {field}".
Result<std::string> schema_row_string_field(const Json& row, std::string_view field);

// The public schema's tables and columns with the fixed descriptions, tables by name.
ToolResult<Json> describe_schema(const ReadonlyQuery& query);
AgentTool db_scheme_with_description_tool(ReadonlyQuery query);

} // namespace merivane::agent::tools
