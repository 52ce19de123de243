#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/agent/llm/llm_client.hpp"
#include "support/json.hpp"

// What the model's reply events add to its completion: the first choice's text and its tool
// call deltas, merged by index.
namespace merivane::agent::llm {

// Tool calls one reply may name; a delta past them fails the reply.
inline constexpr std::size_t kMaxToolCalls = 128;
inline constexpr std::string_view kTooManyToolCalls = "the reply names more than 128 tool calls";

// Merges one tool call delta (its "index", else the next call; "id", "function"."name" and
// "function"."arguments" appended). False, leaving the calls as they were, for an index past
// kMaxToolCalls.
bool merge_tool_delta(std::vector<ToolCall>& calls, const Json& delta);

// The provider's error text of a reply value that carries a non-null "error".
std::optional<std::string> reply_error_of(const Json& value);

// Reads the data of one streamed event (not "[DONE]") into `out`: the first choice's "delta"
// content appended and its tool calls merged. An event that is no JSON object, or has no such
// parts, adds nothing. Answers the failure the event reports (a provider error, or too many
// tool calls).
std::optional<std::string> read_stream_event(std::string_view data, Completion& out);

} // namespace merivane::agent::llm
