/*
 * Runs one agent request in at most two model runs. The first gets the tools, the history and the
 * prompt with the user's attachments, and its tools may leave documents in the shared tool
 * context. If none were left, its answer is the result. Otherwise the prompt is asked again with
 * those documents attached and without tools, and the second answer replaces the first.
 */
#include "plugins/agent/runtime/agent_request.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "support/log.hpp"

#include "plugins/agent/runtime/prompts.hpp"

namespace merivane::agent {

namespace fs = std::filesystem;

namespace {

// Without a tool factory the request still runs, with an empty list. exchange returns the previous
// value, so of all requests sharing the flag only the first logs; with no flag, each one does.
std::vector<llm::Tool> request_tools(const AgentRequestServices& services, const AgentToolSetup& setup) {
    if (services.tools) return services.tools(setup);
    if (!services.missing_tools_logged || !services.missing_tools_logged->exchange(true))
        log::info("[ask_for_agent] agent tools are not available in this build");
    return {};
}

} // namespace

AgentResult<std::string> run_agent_request(const AgentRequestServices& services, AgentRequestInput input) {
    auto session_dir = std::make_shared<SessionDir>(services.local_data_folder);
    auto browser = services.browser ? services.browser : no_page_browser();
    auto read_session = std::make_shared<AgentReadSession>(browser, services.read_tab_load_wait);
    AgentToolContext context = new_agent_tool_context(input.app, input.bridge, input.source_chat_id);

    llm::AgentProfile tool_agent{.model = input.model, .system_message = tool_mode_system_message(), .max_turns = AGENT_MAX_TURNS};
    tool_agent.tools = request_tools(services, AgentToolSetup{.context = context,
                                                              .model = input.model,
                                                              .client = input.client,
                                                              .session_dir = session_dir,
                                                              .read_session = read_session,
                                                              .summary_lock = services.summary_lock,
                                                              .browser = browser});
    // Copied out once because both runs send the same history.
    const std::vector<Json> history = input.history.value_or(std::vector<Json>{});

    Json first_message;
    if (input.attachments.empty()) {
        first_message = input.prompt;
    } else {
        auto built = build_document_message(input.prompt, input.attachments, input.private_paths,
                                            services.to_pdf ? services.to_pdf : office_pdf_converter());
        if (!built) return fail(built.error());
        first_message = std::move(*built);
    }
    auto first = input.client->run(tool_agent, history, std::move(first_message));
    if (!first) return agent_fail(input.error_code, "OpenAI request failed", first.error());

    // The context can be emptied only now, since the tools fill it while the first run is going
    // on.
    auto collected = take_agent_documents(context);
    if (!collected) return agent_fail(4604, std::string(kDocumentStateUnavailable));
    if (collected->empty()) return std::move(*first);

    std::vector<fs::path> merged = input.attachments;
    std::vector<AgentDocument> extra;
    // Keeps a document only if its path is neither an attachment nor already kept: with a.pdf
    // attached and a.pdf, b.pdf, b.pdf collected, `extra` ends up as b.pdf alone. Paths are
    // compared as written.
    for (auto& document : *collected)
        if (std::find(merged.begin(), merged.end(), document.path) == merged.end() &&
            std::find_if(extra.begin(), extra.end(), [&](const AgentDocument& d) { return d.path == document.path; }) == extra.end())
            extra.push_back(std::move(document));
    std::vector<std::string> names;
    for (const auto& path : merged) names.push_back(path.filename().string());
    for (const auto& document : extra) names.push_back(document.path.filename().string());
    log::info("[ask_for_agent] {} document(s) attached, re-asking with them: {}", names.size(), names);

    // Built from the original prompt; the first answer is not passed on. This also happens when
    // every collected document was a duplicate and `extra` is empty.
    auto message = build_document_message_with_collected(input.prompt, std::move(merged), std::move(extra), input.private_paths,
                                                         services.to_pdf ? services.to_pdf : office_pdf_converter());
    if (!message) return fail(message.error());
    // This profile has no tools, so the second run cannot collect more documents and no third one
    // is needed.
    llm::AgentProfile document_agent{.model = input.model, .system_message = attachment_mode_system_message()};
    auto second = input.client->run(document_agent, history, std::move(*message));
    if (!second) return agent_fail(input.error_code, "OpenAI document request failed", second.error());
    return std::move(*second);
}

} // namespace merivane::agent
