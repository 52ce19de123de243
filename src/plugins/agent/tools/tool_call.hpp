#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::agent::tools {

// What the model is shown of a tool; the same value on every call.
struct AgentToolDefinition {
    std::string name;
    std::string description;
    Json parameters;
    // The entry of the model's tool list for this definition, written once.
    std::shared_ptr<const std::string> listed;
};

// A definition with its tool-list entry written, to be built once and shared by every tool set.
std::shared_ptr<const AgentToolDefinition> shared_tool_definition(std::string name, std::string description, Json parameters);

// A tool's own work, or its failure, shown to the model as its text.
template <class T>
using ToolResult = Result<T>;
inline std::unexpected<Error> tool_fail(std::string message) { return fail(std::move(message)); }
inline std::unexpected<Error> tool_fail(Error error) { return fail(std::move(error)); }

// One tool, type-erased. `prepare` decodes the argument text into the tool's argument record
// and, on success, answers the tool's own work bound to it; a decoding failure is the decoder's
// message. Values are immutable, so calls may overlap.
struct AgentTool {
    std::shared_ptr<const AgentToolDefinition> definition;
    std::function<Result<std::function<ToolResult<Json>()>>(const Json& arguments)> prepare;
};

// Where a chat's tool set reports calls: the chat, and how the event is sent.
struct ProgressReporter {
    framework::AppHandle app;
    std::optional<std::string> chat_id;
};

inline constexpr std::string_view kToolsetErrorPrefix = "Toolset error: ";
inline constexpr std::string_view kToolCallErrorPrefix = "ToolCallError: ";
inline constexpr std::string_view kJsonErrorPrefix = "JsonError: ";

// The whole call path: decode (argument text "null" falls back to "{}"), "started", the tool's
// work, "finished", then the output as the model's text (a JSON string bare, anything else as
// compact JSON with sorted keys) or the failure in its "Toolset error: " form. Events only with a
// reporter; none when decoding fails. Blocking as the tool is.
std::string call_agent_tool(const AgentTool& tool, std::string_view arguments, const ProgressReporter* reporter);

// Compact JSON, the keys of every object in ascending byte order.
std::string sorted_compact_json(const Json& value);

// Helpers for argument records: a required text, an optional text and an optional boolean,
// with the decoder's messages.
Result<std::string> required_string_arg(const Json& arguments, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const Json& arguments, std::string_view key);
Result<std::optional<bool>> optional_bool_arg(const Json& arguments, std::string_view key);
// A record without fields (`record` names it): any object, or an empty array.
Result<> empty_args(const Json& arguments, std::string_view record);
// The reader's name of a JSON value's type ("map", "sequence", "string", ...).
std::string json_type_name(const Json& value);

} // namespace merivane::agent::tools
