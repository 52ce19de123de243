#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/agent/tools/tool_call.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::agent::tools {

// One statement through the database worker's read-only path: rows as JSON objects. Blocking.
using ReadonlyQuery = std::function<Result<std::vector<Json>>(std::string sql, std::vector<Json> params)>;

inline constexpr std::string_view kSqlEmpty = "SQL query is empty";
inline constexpr std::string_view kSqlSemicolon = "Only a single SQL statement without semicolon is allowed";
inline constexpr std::string_view kSqlNotSelect = "Only SELECT or WITH read-only queries are allowed";
inline constexpr std::string_view kSqlWrite = "Write or schema-changing SQL is not allowed";

// A text filter in front of the read-only path; it catches plain mistakes, not a determined
// statement: the read-only role and transaction are what stop writes.
std::optional<std::string_view> readonly_sql_guard(std::string_view sql);

// {columns, rowCount, rows}: columns by first appearance, each with a null typeName.
Json collect_result_columns(const std::vector<Json>& rows);
ToolResult<Json> run_readonly_query(const ReadonlyQuery& query, std::string sql, std::vector<Json> params = {});

AgentTool db_query_readonly_tool(ReadonlyQuery query);

} // namespace merivane::agent::tools
