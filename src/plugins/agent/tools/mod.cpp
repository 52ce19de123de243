#include "plugins/agent/tools/mod.hpp"

#include <filesystem>
#include <memory>

#include "plugins/agent/tools/db_query_readonly.hpp"
#include "plugins/agent/tools/db_scheme_with_description.hpp"
#include "plugins/agent/tools/fs_tools/fs_delete_file.hpp"
#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "plugins/agent/tools/fs_tools/fs_search_files.hpp"
#include "plugins/agent/tools/fs_tools/fs_write_file.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "plugins/agent/tools/read_canvas_page_content/read_canvas_page_content.hpp"
#include "plugins/agent/tools/sync_context_summary.hpp"
#include "plugins/agent/tools/telegram.hpp"

namespace merivane::agent::tools {

std::vector<AgentTool> build_agent_tools(const FsToolEnv& env, const AgentToolSetup& setup) {
    std::vector<AgentTool> tools;
    tools.push_back(read_canvas_page_content_tool({.context = setup.context,
                                                   .query = env.query,
                                                   .prompt = model_prompt(setup.client, setup.model),
                                                   .browser = setup.browser,
                                                   .read_session = setup.read_session,
                                                   .session_dir = setup.session_dir}));
    tools.push_back(sync_context_summary_tool({.query = env.query,
                                               .context_path = env.context_path,
                                               .browser = setup.browser,
                                               .prompt = model_prompt(setup.client, setup.model),
                                               .lock = setup.summary_lock}));
    tools.push_back(db_scheme_with_description_tool(env.query));
    tools.push_back(db_query_readonly_tool(env.query));
    tools.push_back(fs_search_files_tool(env, setup.context));
    tools.push_back(fs_write_file_tool(env));
    tools.push_back(fs_copy_file_tool(env, setup.context));
    tools.push_back(fs_move_file_tool(env));
    tools.push_back(fs_delete_file_tool(env, setup.context));
    const TelegramToolSetup telegram{.context = setup.context,
                                     .query = env.query,
                                     .browser = setup.browser,
                                     .prompt = model_prompt(setup.client, setup.model)};
    tools.push_back(telegram_list_chats_tool(telegram));
    tools.push_back(telegram_list_unread_chats_tool(telegram));
    tools.push_back(telegram_get_chat_messages_tool(telegram));
    tools.push_back(telegram_get_unread_messages_tool(telegram));
    tools.push_back(fs_read_file_tool(env, setup.context));
    return tools;
}

std::vector<llm::Tool> agent_tool_set(const FsToolEnv& env, const AgentToolSetup& setup) {
    std::shared_ptr<const ProgressReporter> reporter;
    if (setup.context.source_chat_id)
        reporter = std::make_shared<const ProgressReporter>(ProgressReporter{setup.context.app, setup.context.source_chat_id});
    std::vector<llm::Tool> set;
    for (auto& tool : build_agent_tools(env, setup)) {
        auto shared = std::make_shared<const AgentTool>(std::move(tool));
        const AgentToolDefinition& definition = *shared->definition;
        llm::Tool entry{.name = definition.name, .listed = definition.listed};
        if (!entry.listed) {
            entry.description = definition.description;
            entry.parameters = definition.parameters;
        }
        entry.call_text = [shared, reporter](const std::string& arguments) {
            return call_agent_tool(*shared, arguments, reporter.get());
        };
        set.push_back(std::move(entry));
    }
    return set;
}

AgentToolFactory agent_tool_factory(FsToolEnv env, std::function<ReadonlyQuery(const framework::AppHandle&)> query_of) {
    return [env = std::move(env), query_of = std::move(query_of)](const AgentToolSetup& setup) {
        FsToolEnv bound = env;
        if (query_of) bound.query = query_of(setup.context.app);
        if (bound.private_paths_of) {
            auto more = bound.private_paths_of(setup.context.app);
            bound.private_paths.insert(bound.private_paths.end(), more.begin(), more.end());
        }
        // Compared with canonical paths: a link on the way to a private folder is resolved here too.
        bound.private_paths = with_canonical_forms(std::move(bound.private_paths));
        return agent_tool_set(bound, setup);
    };
}

} // namespace merivane::agent::tools
