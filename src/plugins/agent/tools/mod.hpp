#pragma once

#include <vector>

#include "plugins/agent/agent_ports.hpp"
#include "plugins/agent/llm/llm_client.hpp"
#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/tool_call.hpp"

namespace merivane::agent::tools {

// The tools built in this build, in registration order, sharing one context.
std::vector<AgentTool> build_agent_tools(const FsToolEnv& env, const AgentToolSetup& setup);

// The tool set as the language-model client takes it, in registration order. A tool is built
// when the model first calls it and kept for the set's later calls; its list entry is the
// definition's, written once. A chat's set (a source chat id) reports "started" and "finished"
// around every decoded call; the ask set reports nothing.
std::vector<llm::Tool> agent_tool_set(FsToolEnv env, AgentToolSetup setup);

// The factory the agent's ports take; `env` is copied into every set. `query_of` binds the
// read-only query to the set's application (its database state).
AgentToolFactory agent_tool_factory(FsToolEnv env, std::function<ReadonlyQuery(const framework::AppHandle&)> query_of);

// The factory over the agent's own ports: the read-only query on the application's `Db`.
template <class Db>
AgentToolFactory agent_tool_factory(const AgentPorts<Db>& ports, FsToolEnv env) {
    return agent_tool_factory(std::move(env), [query = ports.readonly_query](const framework::AppHandle& app) -> ReadonlyQuery {
        return [query, app](std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
            auto db = app.state<Db>();
            if (!db || !query) return fail(Error("embedded DB was not opened after initialization"));
            return query(app, *db, std::move(sql), std::move(params));
        };
    });
}

} // namespace merivane::agent::tools
