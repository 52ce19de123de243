#pragma once

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/mutation_messenger.hpp"

// The messenger chat cache, the chats added to contexts and the avatar address cache. The caches
// belong to a messenger account, not to an owner, and stay device-wide; added chats lie in
// contexts and pass the owner scope. Every list is validated whole before the first statement.
// Worker thread only, inside the caller's mutation transaction.
namespace merivane::db {

inline constexpr const char* kMessengerLogTarget = "merivane_lib::plugins::db::mutations::messenger";

Result<> image_cache_upsert(DbSqlExecutor& tx, const types::args::ImageCacheUpsertArgs& args);
Result<> image_cache_remove(DbSqlExecutor& tx, const types::args::IdMutationArgs& args);
Result<> messenger_add_chat_to_context(DbSqlExecutor& tx, const types::args::MessengerAddedChatArgs& args);
// Chats that are not cached are skipped with a warning.
Result<> messenger_add_chats_to_context(DbSqlExecutor& tx, const types::args::MessengerAddedChatsArgs& args);
Result<> messenger_remove_chat_from_context(DbSqlExecutor& tx, const types::args::MessengerRemoveChatFromContextArgs& args);
Result<> messenger_remove_chats_from_context(DbSqlExecutor& tx,
                                             const types::args::MessengerRemoveChatsFromContextArgs& args);
Result<> messenger_save_chat(DbSqlExecutor& tx, const types::args::MessengerChatArgs& args);
Result<> messenger_save_chats(DbSqlExecutor& tx, const types::args::MessengerChatsArgs& args);
Result<> messenger_remove_chat(DbSqlExecutor& tx, const types::args::IdMutationArgs& args);
Result<> messenger_remove_chats(DbSqlExecutor& tx, const types::args::MessengerRemoveChatsArgs& args);
// Removes the added chat, and the cached chat it refers to when no other live added chat does.
// Refused when `chatId` is not the added chat's reference.
Result<> messenger_remove_external_chat(DbSqlExecutor& tx, const types::args::MessengerRemoveExternalChatArgs& args);
// Makes the cache of one messenger account equal to the list; unchanged rows are not touched.
Result<> messenger_replace_chats_cache(DbSqlExecutor& tx, const types::args::MessengerReplaceChatsArgs& args);

} // namespace merivane::db
