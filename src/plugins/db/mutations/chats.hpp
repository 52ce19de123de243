#pragma once

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/mutation_messenger.hpp"

// Language-model providers with their agents, and the assistant's chats and messages. Providers
// and agents are shared by every owner of the device; chats lie in contexts and pass the owner
// scope. Worker thread only, inside the caller's mutation transaction.
namespace merivane::db {

Result<> llm_provider_connect(DbSqlExecutor& tx, const types::args::LlmProviderConnectArgs& args);
Result<> llm_provider_update(DbSqlExecutor& tx, const types::args::LlmProviderUpdateArgs& args);
// Deletes the provider, its agents and the current owner's chats with them; refused while another
// owner's chats use one of its agents.
Result<> llm_provider_remove(DbSqlExecutor& tx, const types::args::IdMutationArgs& args);
Result<> ai_agent_set_model(DbSqlExecutor& tx, const types::args::AiAgentSetModelArgs& args);
Result<> ai_chat_create(DbSqlExecutor& tx, const types::args::AiChatCreateArgs& args);
Result<> ai_chat_message_create(DbSqlExecutor& tx, const types::args::AiChatMessageCreateArgs& args);

} // namespace merivane::db
