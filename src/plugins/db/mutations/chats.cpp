#include "plugins/db/mutations/chats.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

// A statement with RETURNING whose failure reads as `prefix` (which ends in ": ") followed by the
// engine's message.
Result<bool> chats_returning_flat(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params,
                                  std::string_view prefix) {
    auto rows = tx.db_query(sql, params);
    if (!rows) return fail(Error::wrap(std::string(prefix.substr(0, prefix.rfind(": "))), rows.error()));
    return !rows->empty();
}

#define MERIVANE_PROVIDER_AGENTS "(SELECT id FROM ai_agent WHERE provider_id = $1::uuid)"

} // namespace

Result<> llm_provider_connect(DbSqlExecutor& tx, const types::args::LlmProviderConnectArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.name, "name"));
    TRY(require_non_empty(args.endpoint, "endpoint"));
    TRY(require_non_empty(args.agent_id, "agentId"));
    TRY(db_execute_mutation_sql(tx,
                                "INSERT INTO llm_provider (id, name, endpoint, api_key_ref) "
                                "VALUES ($1::uuid, $2, $3, $4::uuid)",
                                {args.id, args.name, args.endpoint, nullable_text(args.api_key_ref)}));
    // The agent carries its provider's name.
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO ai_agent (id, provider_id, name, model) VALUES ($1::uuid, $2::uuid, $3, $4)",
                                   {args.agent_id, args.id, args.name, nullable_text(args.model)});
}

Result<> llm_provider_update(DbSqlExecutor& tx, const types::args::LlmProviderUpdateArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.name, "name"));
    TRY(require_non_empty(args.endpoint, "endpoint"));
    if (!TRY(chats_returning_flat(tx,
                                  "UPDATE llm_provider SET name = $2, endpoint = $3, updated_at = now() "
                                  "WHERE id = $1::uuid RETURNING id",
                                  {args.id, args.name, args.endpoint}, "failed to update llm_provider: ")))
        return fail(fmt::format("provider {} is missing or unavailable", args.id));
    return db_execute_mutation_sql(tx, "UPDATE ai_agent SET name = $2, updated_at = now() WHERE provider_id = $1::uuid",
                                   {args.id, args.name});
}

Result<> llm_provider_remove(DbSqlExecutor& tx, const types::args::IdMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    // Chats belong to the owner of their context; another owner's chats are never deleted here.
    if (TRY(db_query_flag(tx,
                          "SELECT EXISTS (SELECT 1 FROM ai_chat INNER JOIN context ON context.id = ai_chat.context_id "
                          "WHERE ai_chat.agent_id IN " MERIVANE_PROVIDER_AGENTS
                          " AND context.user_id IS DISTINCT FROM " MERIVANE_CURRENT_OWNER ") AS exists",
                          {args.id})))
        return fail(fmt::format("provider {} is used by chats of another user", args.id));
    TRY(db_execute_mutation_sql(tx,
                                "DELETE FROM ai_chat WHERE agent_id IN " MERIVANE_PROVIDER_AGENTS
                                " AND context_id IN (SELECT id FROM context WHERE user_id IS NOT DISTINCT FROM "
                                MERIVANE_CURRENT_OWNER ")",
                                {args.id}));
    TRY(db_execute_mutation_sql(tx, "DELETE FROM ai_agent WHERE provider_id = $1::uuid", {args.id}));
    if (!TRY(chats_returning_flat(tx, "DELETE FROM llm_provider WHERE id = $1::uuid RETURNING id", {args.id},
                                  "failed to delete llm_provider: ")))
        return fail(fmt::format("provider {} is missing or unavailable", args.id));
    return {};
}

Result<> ai_agent_set_model(DbSqlExecutor& tx, const types::args::AiAgentSetModelArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.model, "model"));
    if (!TRY(chats_returning_flat(tx, "UPDATE ai_agent SET model = $2, updated_at = now() WHERE id = $1::uuid RETURNING id",
                                  {args.id, args.model}, "failed to update ai_agent model: ")))
        return fail(fmt::format("agent {} is missing or unavailable", args.id));
    return {};
}

Result<> ai_chat_create(DbSqlExecutor& tx, const types::args::AiChatCreateArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    if (!TRY(db_exists(tx, args.context_id)))
        return fail(fmt::format("context {} is missing or unavailable", args.context_id));
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.agent_id, "agentId"));
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO ai_chat (id, context_id, agent_id, title) "
                                   "VALUES ($1::uuid, $2::uuid, $3::uuid, $4)",
                                   {args.id, args.context_id, args.agent_id, args.title});
}

Result<> ai_chat_message_create(DbSqlExecutor& tx, const types::args::AiChatMessageCreateArgs& args) {
    TRY(require_non_empty(args.chat_id, "chatId"));
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.content, "content"));
    // The message takes its context from the chat, and only a chat of the owner's context takes one.
    if (!TRY(chats_returning_flat(
            tx,
            "INSERT INTO ai_chat_message (id, chat_id, context_id, role, content) "
            "SELECT $1::uuid, ai_chat.id, ai_chat.context_id, $3::ai_chat_message_role, $4 FROM ai_chat "
            "WHERE ai_chat.id = $2::uuid AND EXISTS (SELECT 1 FROM context WHERE context.id = ai_chat.context_id "
            "AND context.deleted = false AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") RETURNING id",
            {args.id, args.chat_id, enum_text(args.role), args.content}, "failed to insert ai_chat_message: ")))
        return fail(fmt::format("chat {} is missing or unavailable", args.chat_id));
    return {};
}

#undef MERIVANE_PROVIDER_AGENTS

} // namespace merivane::db
