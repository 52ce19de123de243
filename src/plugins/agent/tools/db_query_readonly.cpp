/*
 * Offers the model a tool that runs one SELECT or WITH statement and returns the rows as JSON.
 * Preparing a call turns the arguments into a statement and parameters; running it checks the
 * statement's text and only then reaches the query function supplied by the caller. Malformed
 * arguments therefore fail before there is a call to run, while a refused statement or a failed
 * query becomes a tool failure.
 */
#include "plugins/agent/tools/db_query_readonly.hpp"
#include "plugins/agent/tools/tool_text.hpp"

#include <algorithm>
#include <array>

#include "support/log.hpp"
#include "support/ascii.hpp"
#include "support/json/utf8.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kDbQueryName = "db_query_readonly";
constexpr std::string_view kDbQueryDescription =
    "Execute a read-only SQL query against the application database and return a result set. Only SELECT/WITH queries "
    "are accepted. Use LIMIT and return only columns needed for the answer.";
constexpr std::array<std::string_view, 9> kGuardKeywords = {"insert", "update", "delete", "drop", "alter",
                                                            "truncate", "create", "grant", "revoke"};

} // namespace

// Returns the reason for refusal, or nothing when the text passes. It compares text and does not
// parse SQL, so a semicolon or a matching word inside a string literal is refused too, and so is a
// trailing semicolon.
std::optional<std::string_view> readonly_sql_guard(std::string_view sql) {
    auto trimmed = wire::utf8::trim_white_space(sql);
    if (trimmed.empty()) return kSqlEmpty;
    std::string copy = ascii::lower(trimmed);
    // Lets a statement broken across lines match the blank-separated patterns below: "SELECT\nid"
    // becomes "select id".
    std::ranges::replace(copy, '\n', ' ');
    if (copy.find(';') != std::string::npos) return kSqlSemicolon;
    if (!copy.starts_with("select ") && !copy.starts_with("with ")) return kSqlNotSelect;
    for (auto keyword : kGuardKeywords) {
        std::string needle = std::string(keyword) + " ";
        // A keyword counts only after a blank or "(" and before a blank. "(delete from t" is
        // refused, while "updated_at" passes because "update" is followed by "d". Starting at 1
        // keeps at - 1 inside the string.
        for (auto at = copy.find(needle, 1); at != std::string::npos; at = copy.find(needle, at + 1))
            if (copy[at - 1] == ' ' || copy[at - 1] == '(') return kSqlWrite;
    }
    return std::nullopt;
}

Json collect_result_columns(const std::vector<Json>& rows) {
    Json columns = Json::array();
    std::vector<std::string> seen;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        std::vector<std::string> keys;
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        // Columns follow the row that first shows them, by name within a row: rows with keys {b,
        // a} and {c, a} give a, b, c.
        std::sort(keys.begin(), keys.end());
        for (auto& key : keys) {
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            columns.push_back(Json{{"name", key}, {"typeName", nullptr}});
        }
    }
    return columns;
}

ToolResult<Json> run_readonly_query(const ReadonlyQuery& query, std::string sql, std::vector<Json> params) {
    auto rows = query(std::move(sql), std::move(params));
    if (!rows) return tool_fail(rows.error());
    Json result = Json::object();
    // Columns and count are taken before the rows are moved into the result.
    result["columns"] = collect_result_columns(*rows);
    result["rowCount"] = rows->size();
    result["rows"] = Json(std::move(*rows));
    return result;
}

AgentTool db_query_readonly_tool(ReadonlyQuery query) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition(std::string(kDbQueryName),
                               std::string(kDbQueryDescription),
                               Json{{"type", "object"},
                           {"properties", {{"sql", {{"type", "string"}, {"description", "A single read-only SELECT or WITH SQL statement."}}}}},
                           {"required", Json::array({"sql"})},
                           {"additionalProperties", false}});
    tool.definition = definition;
    tool.prepare = [query = std::move(query)](const Json& arguments)
        -> Result<std::function<ToolResult<Json>()>> {
        std::string sql;
        std::vector<Json> params;
        // Accepts the arguments by position, [sql, params], or by name. Parameters are optional
        // and default to none, but must be an array when present.
        if (arguments.is_array()) {
            if (arguments.empty()) return fail("invalid length 0, expected struct DbQueryReadonlyArgs");
            if (!arguments[0].is_string()) return fail("invalid type: expected a string");
            sql = arguments[0].get<std::string>();
            if (arguments.size() > 1) {
                if (!arguments[1].is_array()) return fail("invalid type: expected a sequence");
                params = arguments[1].get<std::vector<Json>>();
            }
        } else {
            auto text = required_string_arg(arguments, "sql");
            if (!text) return fail(text.error());
            sql = std::move(*text);
            if (auto p = arguments.find("params"); p != arguments.end()) {
                if (!p->is_array()) return fail("invalid type: expected a sequence");
                params = p->get<std::vector<Json>>();
            }
        }
        // Owns copies of everything it needs, so it can run after the arguments and the tool are
        // gone.
        return [query, sql = std::move(sql), params = std::move(params)]() -> ToolResult<Json> {
            log::info("[agent::db_query_readonly] call sql_len={}", sql.size());
            if (auto refused = readonly_sql_guard(sql)) return tool_fail(std::string(*refused));
            return run_readonly_query(query, sql, params);
        };
    };
    return tool;
}

} // namespace merivane::agent::tools
