#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/agent_ports.hpp"
#include "plugins/agent/tools/article_extraction.hpp"
#include "plugins/agent/tools/db_query_readonly.hpp"
#include "plugins/agent/tools/sync_context_summary.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "types/db/row_records.hpp"

namespace merivane::agent::tools {

inline constexpr std::size_t kCanvasReadAppLimit = 10;
inline constexpr std::uint64_t kCanvasReadByteBudget = 1048576;

// One app of the active context's canvas as the load query gives it.
using CanvasApp = types::CanvasApp;

struct CanvasPageSkip {
    CanvasApp app;
    std::string reason; // "limit_tabs", "limit_bytes", "file_app", "document_url"
};

struct CanvasAppSelection {
    std::vector<CanvasApp> readable;
    std::vector<CanvasPageSkip> skipped;
};

Result<std::vector<CanvasApp>> load_canvas_apps(const ReadonlyQuery& query);
// The ids in the model's answer, or the failure text.
Result<std::vector<std::string>> parse_candidate_ids(const std::string& answer);
Result<std::vector<CanvasApp>> rank_apps_by_query(const ModelPrompt& prompt, const std::vector<CanvasApp>& apps,
                                                                      const std::string& query);
CanvasAppSelection classify(const std::vector<CanvasApp>& candidates, bool ranked, AgentPageBrowser& browser);
bool is_document_url(std::string_view address);

// One read app's outcome: the saved page or the reason, with the address after redirects.
struct CanvasReadOutcome {
    std::optional<std::filesystem::path> saved;
    std::string reason;
    std::optional<std::string> final_url;
};
Json assemble_canvas_read(const AgentToolContext& context, const std::vector<CanvasApp>& read, const std::vector<CanvasReadOutcome>& outcomes,
                          const std::vector<CanvasPageSkip>& tab_limit, const std::vector<CanvasPageSkip>& classified);
Json canvas_no_content(std::optional<std::string> note);

// Pages read at once by one call: CEF_AGENT_READ_CONCURRENCY, read once; 3 when unset, not a number or 0.
std::size_t canvas_read_permits();

struct ReadCanvasPageContentSetup {
    AgentToolContext context;
    ReadonlyQuery query;
    ModelPrompt prompt = model_prompt(nullptr, {}); // without a client every prompt fails
    std::shared_ptr<AgentPageBrowser> browser;
    std::shared_ptr<AgentReadSession> read_session;
    SessionDirGuard session_dir;
    ArticleExtractor extract = extract_and_save_article;
    std::size_t permits = 0; // 0: canvas_read_permits()
};

AgentTool read_canvas_page_content_tool(ReadCanvasPageContentSetup setup);

} // namespace merivane::agent::tools
