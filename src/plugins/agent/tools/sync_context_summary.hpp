#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/runtime/agent_runtime.hpp"
#include "plugins/agent/tools/db_query_readonly.hpp"
#include "plugins/agent/tools/page_extraction.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "plugins/agent/tools/tool_text.hpp"

namespace merivane::agent::tools {

// One prompt to the model without tools or history: the answer's text or the client's failure.
using ModelPrompt = std::function<llm::LlmResult<std::string>(const std::string& system, const std::string& user,
                                                              std::optional<std::uint32_t> max_completion_tokens)>;
// The prompt over a client and model; a missing client fails every prompt.
ModelPrompt model_prompt(const llm::LlmClient* client, std::string model);

inline constexpr std::size_t kSummaryBatchLimit = 80000;
inline constexpr std::size_t kSummaryRequestLimit = 240000;
inline constexpr std::size_t kSummaryAnswerLimit = 60000;
inline constexpr std::size_t kSummaryCondenseChunk = 80000;
inline constexpr std::uint32_t kSummaryOutputTokens = 6000;

inline constexpr std::string_view kContextSummaryFile = "CONTEXT.md";
inline constexpr std::string_view kNoActiveApplicationContext = "There is no active application context";

struct ExistingContextSummary {
    std::string overview;
    SysMillis last_sync;
};
// The file's text as read back: a summary when its first line is "last_sync: <RFC 3339>".
std::optional<ExistingContextSummary> parse_context_summary(std::string_view bytes);

// Record texts packed into batches of at most `limit` characters (over-long records as entity fragments).
std::vector<std::string> batch_entity_fragments(const std::vector<std::string>& records, std::size_t limit = kSummaryBatchLimit);

// The answer without a surrounding code fence.
std::string strip_markdown_fence(std::string_view text);

// One summarisation request: the new overview or the failure text.
Result<std::string> summarize_context_batch(const ModelPrompt& prompt, const std::string& overview,
                                                                const std::string& changed_entities, bool full_rebuild);
struct SummaryChainResult {
    std::string overview;
    std::size_t requests = 0;
};
// Condenses an over-long overview, then one request per batch; a batch whose request would pass
// the input limit is split between its records until each request fits.
Result<SummaryChainResult> summarize_context_chain(const ModelPrompt& prompt, std::string overview,
                                                                       const std::vector<std::string>& batches, bool valid_summary);

// The file's writer: a temporary sibling, flushed, renamed over CONTEXT.md.
Result<> write_context_summary(const std::string& path, const std::string& sync_time,
                                                       const std::string& overview);

struct SyncContextSummarySetup {
    ReadonlyQuery query;
    // The folder of a context by its id (not created).
    std::function<Result<std::string>(const std::string& context_id)> context_path;
    std::shared_ptr<AgentPageBrowser> browser;
    ModelPrompt prompt;
    std::shared_ptr<framework::AsyncMutex> lock;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

ToolResult<Json> sync_context_summary(const SyncContextSummarySetup& setup);
AgentTool sync_context_summary_tool(SyncContextSummarySetup setup);

} // namespace merivane::agent::tools
