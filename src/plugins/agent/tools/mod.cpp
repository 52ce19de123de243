#include "plugins/agent/tools/mod.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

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

namespace {

using ToolBuilder = AgentTool (*)(const FsToolEnv&, const AgentToolSetup&);

TelegramToolSetup telegram_setup(const FsToolEnv& env, const AgentToolSetup& setup) {
    return {.context = setup.context, .query = env.query, .browser = setup.browser, .prompt = model_prompt(setup.client, setup.model)};
}

// The tools in registration order, each built from the set's environment alone.
constexpr std::array<ToolBuilder, 14> kToolBuilders = {
    [](const FsToolEnv& env, const AgentToolSetup& setup) {
        return read_canvas_page_content_tool({.context = setup.context,
                                              .query = env.query,
                                              .prompt = model_prompt(setup.client, setup.model),
                                              .browser = setup.browser,
                                              .read_session = setup.read_session,
                                              .session_dir = setup.session_dir});
    },
    [](const FsToolEnv& env, const AgentToolSetup& setup) {
        return sync_context_summary_tool({.query = env.query,
                                          .context_path = env.context_path,
                                          .browser = setup.browser,
                                          .prompt = model_prompt(setup.client, setup.model),
                                          .lock = setup.summary_lock});
    },
    [](const FsToolEnv& env, const AgentToolSetup&) { return db_scheme_with_description_tool(env.query); },
    [](const FsToolEnv& env, const AgentToolSetup&) { return db_query_readonly_tool(env.query); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return fs_search_files_tool(env, setup.context); },
    [](const FsToolEnv& env, const AgentToolSetup&) { return fs_write_file_tool(env); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return fs_copy_file_tool(env, setup.context); },
    [](const FsToolEnv& env, const AgentToolSetup&) { return fs_move_file_tool(env); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return fs_delete_file_tool(env, setup.context); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return telegram_list_chats_tool(telegram_setup(env, setup)); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return telegram_list_unread_chats_tool(telegram_setup(env, setup)); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return telegram_get_chat_messages_tool(telegram_setup(env, setup)); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return telegram_get_unread_messages_tool(telegram_setup(env, setup)); },
    [](const FsToolEnv& env, const AgentToolSetup& setup) { return fs_read_file_tool(env, setup.context); },
};

// One set's tools, each built when the model first calls it and kept for the set's later calls.
// An entry of the model's list holds a share of the set through its slot.
struct LazyToolSet {
    struct Slot {
        LazyToolSet* set = nullptr;
        std::size_t index = 0;
    };

    LazyToolSet(FsToolEnv env, AgentToolSetup setup) : env(std::move(env)), setup(std::move(setup)) {
        if (this->setup.context.source_chat_id)
            reporter.emplace(ProgressReporter{this->setup.context.app, this->setup.context.source_chat_id});
    }

    const AgentTool& tool(std::size_t index) {
        std::call_once(built[index], [&] { tools[index].emplace(kToolBuilders[index](env, setup)); });
        return *tools[index];
    }

    const FsToolEnv env;
    const AgentToolSetup setup;
    std::optional<ProgressReporter> reporter;
    std::array<Slot, kToolBuilders.size()> slots;
    std::array<std::once_flag, kToolBuilders.size()> built;
    std::array<std::optional<AgentTool>, kToolBuilders.size()> tools;
};

llm::Tool list_entry(const AgentToolDefinition& definition) {
    llm::Tool entry{.name = definition.name, .listed = definition.listed};
    if (!entry.listed) {
        entry.description = definition.description;
        entry.parameters = definition.parameters;
    }
    return entry;
}

} // namespace

std::vector<AgentTool> build_agent_tools(const FsToolEnv& env, const AgentToolSetup& setup) {
    std::vector<AgentTool> tools;
    tools.reserve(kToolBuilders.size());
    for (const auto build : kToolBuilders) tools.push_back(build(env, setup));
    return tools;
}

std::vector<llm::Tool> agent_tool_set(FsToolEnv env, AgentToolSetup setup) {
    auto lazy = std::make_shared<LazyToolSet>(std::move(env), std::move(setup));
    // A tool's definition is the same in every set: the process's first set is built whole to
    // learn them, and keeps its tools.
    static const auto definitions = [&] {
        std::vector<std::shared_ptr<const AgentToolDefinition>> learned;
        auto whole = build_agent_tools(lazy->env, lazy->setup);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            learned.push_back(whole[i].definition);
            std::call_once(lazy->built[i], [&] { lazy->tools[i].emplace(std::move(whole[i])); });
        }
        return learned;
    }();
    std::vector<llm::Tool> set;
    set.reserve(definitions.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        lazy->slots[i] = {lazy.get(), i};
        llm::Tool entry = list_entry(*definitions[i]);
        entry.call = [slot = std::shared_ptr<const LazyToolSet::Slot>(lazy, &lazy->slots[i])](const std::string& arguments) {
            LazyToolSet& owner = *slot->set;
            return call_agent_tool(owner.tool(slot->index), arguments, owner.reporter ? &*owner.reporter : nullptr);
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
        return agent_tool_set(std::move(bound), setup);
    };
}

} // namespace merivane::agent::tools
