/*
 * Binds the agent's command rows to their bodies and turns the ports an install supplies into the
 * plain callables those bodies work with. Registration adds the shared states first, then the
 * bodies, which hold the ports and the fallback calls through shared pointers. When a command
 * runs, a body that needs ports builds an AgentCalls for that call's app handle and database,
 * hands it to the matching agent function and converts the AgentResult into a command result. The
 * templates vary only in the database type, so one registration serves both a program with its own
 * database state and one that goes through the application.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "commands/command_wrapper.hpp"
#include "plugins/agent/agent_rows.hpp"
#include "plugins/agent/agent_ports.hpp"
#include "plugins/agent/agent_state.hpp"
#include "plugins/agent/runtime/agent_commands.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"

namespace merivane::agent {

// The database state a body takes: the state itself, or the placeholder when the program reaches
// the database through the application.
template <class Db>
using DbArg = std::conditional_t<std::is_same_v<Db, commands::PortedState>, commands::PortedState, std::shared_ptr<Db>>;

// Turns the database argument a body received into the shared pointer that agent_calls takes. Db
// cannot be deduced through DbArg, so callers have to name it, as in db_of<Db>(...).
template <class Db>
std::shared_ptr<Db> db_of(DbArg<Db> db) {
    // The placeholder itself is not used. A new instance is made so that the pointer is non-null,
    // which agent_calls requires before it binds the query port.
    if constexpr (std::is_same_v<Db, commands::PortedState>) {
        return std::make_shared<commands::PortedState>();
    } else {
        return db;
    }
}

// What each call answers where the install gave the agent no such port (or no database state):
// the database and the credential store fail as not available, nothing shuts down, every pick is
// cancelled, nothing is private beyond the system's folders, and a reply is not published (logged
// once). Made once per registration.
AgentCalls absent_agent_calls();

// The ports with the database state of this call bound, over `absent` where a port is not given:
// whole.
template <class Db>
AgentCalls agent_calls(const AgentPorts<Db>& ports, const AgentCalls& absent, const framework::AppHandle& app,
                       std::shared_ptr<Db> db) {
    // Starting from a copy of the fallbacks means that a port left empty keeps its "absent"
    // answer, so callers can call these members without testing them.
    AgentCalls calls = absent;
    // Both the port and the state are needed: with a null db the fallback query stays, even when
    // the port is given. The lambda keeps its own shared pointer, so the state lives as long as
    // the calls do.
    if (ports.readonly_query && db)
        calls.readonly_query = [query = ports.readonly_query, app, db](std::string sql, std::vector<Json> params) {
            return query(app, *db, std::move(sql), std::move(params));
        };
    if (ports.read_secret) calls.read_secret = [read = ports.read_secret, app](const std::string& key) { return read(app, key); };
    if (ports.shutting_down) calls.shutting_down = ports.shutting_down;
    if (ports.pick_files)
        calls.pick_files = [pick = ports.pick_files, app](const std::string& owner, const std::optional<std::filesystem::path>& start) {
            return pick(app, owner, start);
        };
    // The canonical forms are added on each call because attachments are compared by canonical
    // path; a private folder reached through a link would not match by its given spelling alone.
    if (ports.private_paths)
        calls.private_paths = [paths = ports.private_paths, app] { return tools::with_canonical_forms(paths(app)); };
    if (ports.publish_reply)
        calls.publish_reply = [publish = ports.publish_reply, app](const std::string& chat, const std::string& answer) {
            publish(app, chat, answer);
        };
    // The services are replaced as a whole, not merged over `absent`, so they may hold empty
    // functions, and code that uses them has to test first. The summary lock and the missing-tools
    // flag are not set here; request_services fills them from the runtime.
    calls.services = AgentRequestServices{.local_data_folder = ports.local_data_folder,
                                          .tools = ports.tools,
                                          .browser = ports.browser,
                                          .to_pdf = ports.to_pdf};
    return commands::whole_host(std::move(calls));
}

// Moves a failure into a CommandFailure and a success into the command's result. A void outcome
// has no value to move out, hence the separate branch.
template <class T>
commands::CommandResult<T> agent_command_result(AgentResult<T> outcome) {
    if (!outcome) return fail(commands::CommandFailure(std::move(outcome).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// The bridge's answers from the pages.
void register_bridge_commands(commands::CommandRegistry& registry);

// The states "AgentRuntime", "AgentBridge", "AgentAttachmentRegistry" and the bodies of the seven
// agent commands. The asynchronous ones run on the blocking pool and wait there for the model.
template <class Db>
void register_commands(commands::CommandRegistry& registry, AgentPorts<Db> ports) {
    namespace rows = commands::rows;
    using commands::CommandContext;
    using commands::CommandResult;
    registry.add_state<AgentRuntime>();
    registry.add_state<AgentBridge>();
    registry.add_state<AgentAttachmentRegistry>();
    register_bridge_commands(registry);
    // The ports are moved once into shared storage, so all bodies, and any copies made of them,
    // work on one set instead of each carrying its own.
    auto shared = std::make_shared<AgentPorts<Db>>(std::move(ports));
    auto absent = std::make_shared<const AgentCalls>(absent_agent_calls());

    registry.add(rows::agent_ask,
                 [shared, absent](const CommandContext& call, AgentRuntime& runtime, std::shared_ptr<AgentBridge> bridge,
                          DbArg<Db> db, std::string prompt) -> CommandResult<std::string> {
                     auto calls = agent_calls(*shared, *absent, call.app(), db_of<Db>(std::move(db)));
                     return agent_command_result(agent_ask(calls, runtime, call.app(), std::move(bridge), prompt));
                 });
    registry.add(rows::agent_ask_for_chat,
                 [shared, absent](const CommandContext& call, AgentRuntime& runtime, std::shared_ptr<AgentBridge> bridge,
                          DbArg<Db> db, AgentAttachmentRegistry& attachments, std::string agent_id,
                          std::string chat_id, std::string prompt, std::vector<types::args::AgentChatHistoryMessage> history,
                          std::vector<std::string> attachment_ids) -> CommandResult<std::string> {
                     ChatTurnInput input{.chat_id = std::move(chat_id),
                                         .prompt = std::move(prompt),
                                         .agent_id = std::move(agent_id),
                                         .history = std::move(history)};
                     // Ids are resolved in the order given, under the calling window's label. The
                     // first one that fails ends the command, before the provider is loaded or the
                     // model is asked.
                     for (const auto& id : attachment_ids) {
                         auto file = attachments.resolve(id, call.window_label());
                         if (!file) return agent_command_result<std::string>(fail(file.error()));
                         input.attachments.push_back(std::move(*file));
                     }
                     auto calls = agent_calls(*shared, *absent, call.app(), db_of<Db>(std::move(db)));
                     return agent_command_result(agent_chat_turn(calls, runtime, call.app(), std::move(bridge), std::move(input)));
                 });
    registry.add(rows::agent_list_provider_models,
                 [shared, absent](const CommandContext& call, DbArg<Db> db,
                          std::string agent_id) -> CommandResult<std::vector<types::AgentProviderModel>> {
                     auto calls = agent_calls(*shared, *absent, call.app(), db_of<Db>(std::move(db)));
                     return agent_command_result(agent_list_provider_models(calls, agent_id));
                 });
    registry.add(rows::agent_pick_attachments,
                 [shared, absent](const CommandContext& call, AgentAttachmentRegistry& attachments,
                          DbArg<Db> db) -> CommandResult<std::vector<types::AgentAttachmentPick>> {
                     auto calls = agent_calls(*shared, *absent, call.app(), db_of<Db>(std::move(db)));
                     return agent_command_result(
                         agent_pick_attachments(calls, call.app(), call.window_label(), attachments, shared->local_data_folder));
                 });
    registry.add(rows::agent_register_attachment_paths,
                 [shared, absent](const CommandContext& call, AgentAttachmentRegistry& attachments,
                          std::vector<std::string> paths) -> CommandResult<std::vector<types::AgentAttachmentPick>> {
                     std::vector<std::string> private_paths;
                     // The private paths are gathered only for the one window that
                     // agent_register_attachment_paths accepts. For any other label that function
                     // fails before it looks at a path, so the empty list is never used for a
                     // check. A null database is enough here because private_paths needs only the
                     // app handle.
                     if (call.window_label() == "main")
                         private_paths = agent_calls(*shared, *absent, call.app(), std::shared_ptr<Db>()).private_paths();
                     return agent_command_result(agent_register_attachment_paths(call.window_label(), attachments, paths, private_paths));
                 });
}

} // namespace merivane::agent
