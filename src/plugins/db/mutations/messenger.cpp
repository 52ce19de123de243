/*
 * Checks messenger arguments, turns them into positional JSON parameters and runs them through
 * fixed SQL on the caller's executor. Batch writes first gather the parameters in a map keyed by
 * id, so bad input stops them before any statement and repeated ids collapse into one row. Added
 * chats copy their title and url from the cached chat, which therefore has to be stored first.
 * Removals of added chats start with an owner-scoped lookup, and a row outside that scope ends the
 * call as a success with nothing deleted.
 */
#include "plugins/db/mutations/messenger.hpp"

#include <map>

#include <fmt/format.h>

#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "plugins/db/state/db_log.hpp"
#include "support/json/uuid.hpp"

namespace merivane::db {
namespace {

using types::args::MessengerAddedChatArgs;
using types::args::MessengerChatArgs;

// A macro, because adjacent string literals join at compile time and both upserts below need the
// same text. On a conflict only data changes; messenger, auth_id and chat_id keep their stored
// values. A row marked deleted becomes live again, and sent_to_server returns to false.
#define MERIVANE_CHAT_UPSERT                                                                              \
    "INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data) "                                \
    "VALUES ($1::uuid, $2::messenger_variant, $3, $4, $5::jsonb) "                                        \
    "ON CONFLICT (id) DO UPDATE SET data = excluded.data, deleted = false, sent_to_server = false"
// Has no condition, so saving identical data still resets sent_to_server.
constexpr std::string_view kChatUpsert = MERIVANE_CHAT_UPSERT;
// An existing row is updated only when its descriptor differs or it is marked deleted.
constexpr std::string_view kChatUpsertWhenChanged =
    MERIVANE_CHAT_UPSERT " WHERE messenger_chat.data IS DISTINCT FROM excluded.data OR messenger_chat.deleted";
#undef MERIVANE_CHAT_UPSERT

constexpr std::string_view kChatExists = "SELECT EXISTS (SELECT 1 FROM messenger_chat WHERE id = $1::uuid) AS exists";
// The SELECT yields no row when the cached chat is absent, and then nothing is inserted and SQL
// raises no error; callers test kChatExists first for that reason. In the conflict branch the
// right-hand sides read the old row, so a deleted row comes back with new = true although deleted
// is cleared in the same SET, while a live row keeps its flag.
constexpr std::string_view kAddedChatInsert =
    "INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title, url) "
    "SELECT $1::uuid, $2::uuid, $3::uuid, chat.messenger, chat.auth_id, chat.chat_id, "
    "COALESCE(chat.data ->> 'title', ''), chat.data ->> 'url' FROM messenger_chat chat WHERE chat.id = $3::uuid "
    "ON CONFLICT (id) DO UPDATE SET title = excluded.title, url = excluded.url, "
    "new = messenger_added_chat.new OR messenger_added_chat.deleted, deleted = false, sent_to_server = false";

// IS NOT DISTINCT FROM treats two NULLs as equal, so a context without user_id matches when the
// current owner is NULL; a plain = would hide it.
#define MERIVANE_VISIBLE_ADDED_CHAT                                                                        \
    " FROM messenger_added_chat INNER JOIN context ON context.id = messenger_added_chat.context_id "        \
    "WHERE messenger_added_chat.deleted = false AND context.deleted = false "                              \
    "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER
constexpr std::string_view kAddedChatContext = "SELECT messenger_added_chat.context_id::text AS context_id"
                                               MERIVANE_VISIBLE_ADDED_CHAT " AND messenger_added_chat.id = $1::uuid";
// The braces take a placeholder list at run time, since the number of ids varies; the ids
// themselves are still bound as parameters.
constexpr std::string_view kVisibleAddedChats = "SELECT messenger_added_chat.id::text AS id" MERIVANE_VISIBLE_ADDED_CHAT
                                                " AND messenger_added_chat.id IN ({})";
#undef MERIVANE_VISIBLE_ADDED_CHAT

// Has no owner or deleted filter of its own, so run it only after kAddedChatContext has found the
// row.
constexpr std::string_view kAddedChatRef = "SELECT chat_ref::text AS chat_ref FROM messenger_added_chat WHERE id = $1::uuid";
// Counts references from contexts of every owner, because the cached chat is shared between them.
constexpr std::string_view kOtherLiveReference =
    "SELECT EXISTS (SELECT 1 FROM messenger_added_chat WHERE chat_ref = $1::uuid AND deleted = false LIMIT 1) AS exists";

std::string json_quoted(const std::string& text) { return Json(text).dump(); }

// The order of the result matches $1 to $5 of both chat upserts. Only a null descriptor is
// refused: an empty object passes, and an added chat made from it gets the title '' and a NULL
// url.
Result<std::vector<Json>> chat_values(const MessengerChatArgs& chat) {
    TRY(require_non_empty(chat.id, "id"));
    TRY(require_non_empty(chat.chat_id, "chatId"));
    if (chat.data.value.is_null()) return fail("data must be JSON");
    return std::vector<Json>{chat.id, enum_text(chat.messenger), chat.auth_id, chat.chat_id,
                             Json::parse(chat.data.value.dump())};
}

// Positions are fixed twice: by $1 to $3 of kAddedChatInsert and by
// messenger_add_chats_to_context, which reads the context id at index 1 and the chat reference at
// index 2.
Result<std::vector<Json>> added_chat_values(const MessengerAddedChatArgs& added) {
    TRY(require_non_empty(added.id, "id"));
    TRY(require_non_empty(added.context_id, "contextId"));
    TRY(require_non_empty(added.chat_ref, "chatRef"));
    return std::vector<Json>{added.id, added.context_id, added.chat_ref};
}

// kAddedChatInsert does not look at the context itself, so this has to run before it.
Result<> messenger_require_context(DbSqlExecutor& tx, const std::string& context_id) {
    if (!TRY(db_exists(tx, context_id))) return fail(fmt::format("context {} is missing or unavailable", context_id));
    return {};
}

Result<> require_ids(const std::vector<std::string>& ids) {
    for (const auto& id : ids) TRY(require_non_empty(id, "ids"));
    return {};
}

// Keeps the order of the ids, so that each one lines up with its numbered placeholder.
std::vector<Json> as_params(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

} // namespace

// On a conflict only url is replaced; kind and ref stay as first stored.
Result<> image_cache_upsert(DbSqlExecutor& tx, const types::args::ImageCacheUpsertArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.reference, "ref"));
    TRY(require_non_empty(args.url, "url"));
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO image_cache (id, kind, ref, url) VALUES ($1::uuid, $2::image_cache_kind, $3, $4) "
                                   "ON CONFLICT (id) DO UPDATE SET url = excluded.url",
                                   {args.id, "messenger-avatar", args.reference, args.url});
}

Result<> image_cache_remove(DbSqlExecutor& tx, const types::args::IdMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    return db_execute_mutation_sql(tx, "DELETE FROM image_cache WHERE id = $1::uuid", {args.id});
}

Result<> messenger_add_chat_to_context(DbSqlExecutor& tx, const MessengerAddedChatArgs& args) {
    const auto values = TRY(added_chat_values(args));
    TRY(messenger_require_context(tx, args.context_id));
    // Without this test the insert would select nothing and the call would look successful. The
    // batch version skips such a chat instead of failing.
    if (!TRY(db_query_flag(tx, kChatExists, {args.chat_ref})))
        return fail("messengerChat " + json_quoted(args.chat_ref) + " is missing");
    return db_execute_mutation_sql(tx, kAddedChatInsert, values);
}

Result<> messenger_add_chats_to_context(DbSqlExecutor& tx, const types::args::MessengerAddedChatsArgs& args) {
    std::map<std::string, std::vector<Json>> by_id;  // a later entry with the same id replaces the earlier
    // The whole list is validated here, so one bad entry fails the call before any row is written,
    // even an entry that a later duplicate would replace.
    for (const auto& chat : args.chats) by_id[chat.id] = TRY(added_chat_values(chat));
    for (const auto& [id, values] : by_id) {
        // An unavailable context fails the whole batch, unlike an uncached chat. Rows inserted in
        // earlier rounds are then left to the caller's transaction to undo.
        TRY(messenger_require_context(tx, values[1].get<std::string>()));
        const std::string chat_ref = values[2].get<std::string>();
        if (!TRY(db_query_flag(tx, kChatExists, {chat_ref}))) {
            db_logger(kMessengerLogTarget)
                ->warn("messenger::add_chats_to_context: messengerChat {} is missing, skipped", json_quoted(chat_ref));
            continue;
        }
        TRY(db_execute_mutation_sql(tx, kAddedChatInsert, values));
    }
    return {};
}

Result<> messenger_remove_chat_from_context(DbSqlExecutor& tx,
                                            const types::args::MessengerRemoveChatFromContextArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    const auto context = TRY(db_query_string_value(tx, kAddedChatContext, {args.id}));
    // No value means that the row is unknown, marked deleted or outside the owner's live contexts;
    // each case counts as already removed.
    if (!context) return {};
    if (args.context_id && *args.context_id != *context)
        return fail(fmt::format("messengerAddedChat {} belongs to another context", args.id));
    return db_execute_mutation_sql(tx, "DELETE FROM messenger_added_chat WHERE id = $1::uuid", {args.id});
}

Result<> messenger_remove_chats_from_context(DbSqlExecutor& tx,
                                             const types::args::MessengerRemoveChatsFromContextArgs& args) {
    // An empty list must stop here, since IN () is not valid SQL.
    if (args.ids.empty()) return {};
    TRY(require_ids(args.ids));
    auto rows = tx.db_query(fmt::format(kVisibleAddedChats, sql_uuid_placeholder_list(1, args.ids.size())),
                            as_params(args.ids));
    if (!rows) return fail(Error::wrap("failed to query visible messenger added chat ids", std::move(rows).error()));
    std::vector<std::string> visible;
    // Ids that the query did not return drop out silently. Given a, b and c with c not visible,
    // only a and b are checked and deleted.
    for (const auto& row : *rows)
        if (const auto it = row.find("id"); it != row.end() && it->is_string()) visible.push_back(it->get<std::string>());
    if (visible.empty()) return {};
    if (args.context_id) {
        // Every visible id is checked before the delete, so a single id from another context
        // leaves all rows in place.
        for (const auto& id : visible) {
            const auto context = TRY(db_query_string_value(tx, kAddedChatContext, {id}));
            if (!context || *context != *args.context_id)
                return fail(fmt::format("messengerAddedChat {} belongs to another context", id));
        }
    }
    return db_execute_mutation_sql(
        tx, fmt::format("DELETE FROM messenger_added_chat WHERE id IN ({})", sql_uuid_placeholder_list(1, visible.size())),
        as_params(visible));
}

Result<> messenger_save_chat(DbSqlExecutor& tx, const MessengerChatArgs& args) {
    return db_execute_mutation_sql(tx, kChatUpsert, TRY(chat_values(args)));
}

Result<> messenger_save_chats(DbSqlExecutor& tx, const types::args::MessengerChatsArgs& args) {
    std::map<std::string, std::vector<Json>> by_id;
    // As in the added-chat batch, validation finishes before the first upsert and the last entry
    // for an id wins.
    for (const auto& chat : args.chats) by_id[chat.id] = TRY(chat_values(chat));
    for (const auto& [id, values] : by_id) TRY(db_execute_mutation_sql(tx, kChatUpsert, values));
    return {};
}

// Added chats that refer to the row are not looked at here; messenger_remove_external_chat is the
// variant that checks them.
Result<> messenger_remove_chat(DbSqlExecutor& tx, const types::args::IdMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    return db_execute_mutation_sql(tx, "DELETE FROM messenger_chat WHERE id = $1::uuid", {args.id});
}

Result<> messenger_remove_chats(DbSqlExecutor& tx, const types::args::MessengerRemoveChatsArgs& args) {
    if (args.ids.empty()) return {};
    TRY(require_ids(args.ids));
    return db_execute_mutation_sql(
        tx, fmt::format("DELETE FROM messenger_chat WHERE id IN ({})", sql_uuid_placeholder_list(1, args.ids.size())),
        as_params(args.ids));
}

Result<> messenger_remove_external_chat(DbSqlExecutor& tx, const types::args::MessengerRemoveExternalChatArgs& args) {
    TRY(require_non_empty(args.chat_id, "chatId"));
    TRY(require_non_empty(args.added_chat_id, "addedChatId"));
    // An added chat that the owner cannot see ends the call before the cached chat is considered.
    if (!TRY(db_query_string_value(tx, kAddedChatContext, {args.added_chat_id}))) return {};
    // The page names both rows; the cached chat goes only when it is the one the added chat refers to.
    const auto chat_ref = TRY(db_query_string_value(tx, kAddedChatRef, {args.added_chat_id}));
    // Parsing brings the id to one spelling, because the comparison below is between texts and the
    // stored reference comes from uuid::text.
    const auto named = wire::Uuid::parse(args.chat_id);
    if (!chat_ref || !named || named->to_string() != *chat_ref)
        return fail(fmt::format("messengerAddedChat {} does not refer to messengerChat {}", args.added_chat_id,
                                args.chat_id));
    // Has to precede the reference test, which would otherwise find this same row and keep the
    // cached chat. If A and B both refer to C, removing A keeps C and removing B afterwards
    // deletes it.
    TRY(db_execute_mutation_sql(tx, "DELETE FROM messenger_added_chat WHERE id = $1::uuid", {args.added_chat_id}));
    if (TRY(db_query_flag(tx, kOtherLiveReference, {*chat_ref}))) return {};
    return db_execute_mutation_sql(tx, "DELETE FROM messenger_chat WHERE id = $1::uuid", {*chat_ref});
}

Result<> messenger_replace_chats_cache(DbSqlExecutor& tx, const types::args::MessengerReplaceChatsArgs& args) {
    TRY(require_non_empty(args.auth_id, "authId"));
    const std::string& messenger = enum_text(args.messenger);
    std::map<std::string, std::vector<Json>> by_id;
    for (const auto& chat : args.chats) {
        // The delete below covers one account only, so a chat of another account would be written
        // outside the set being replaced.
        if (chat.messenger != args.messenger || chat.auth_id != args.auth_id)
            return fail(fmt::format("messengerChat {} does not belong to {}/{}", chat.id, messenger, args.auth_id));
        by_id[chat.id] = TRY(chat_values(chat));
    }
    // $1 and $2 are the account, so ids start at $3: two listed chats give four parameters, with
    // the ids at $3 and $4.
    std::vector<Json> params = {messenger, args.auth_id};
    std::string sql = "DELETE FROM messenger_chat WHERE messenger = $1::messenger_variant AND auth_id = $2";
    // With an empty list the condition is left out and the account's whole cache is deleted; NOT
    // IN () would not parse.
    if (!by_id.empty()) {
        sql += fmt::format(" AND id NOT IN ({})", sql_uuid_placeholder_list(3, by_id.size()));
        for (const auto& [id, values] : by_id) params.emplace_back(id);
    }
    // The delete runs first, so a listed chat is never deleted and inserted again.
    TRY(db_execute_mutation_sql(tx, sql, params));
    // The conditional upsert lets a row with equal data keep its sent_to_server value.
    for (const auto& [id, values] : by_id) TRY(db_execute_mutation_sql(tx, kChatUpsertWhenChanged, values));
    return {};
}

} // namespace merivane::db
