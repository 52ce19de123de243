/*
 * Decides which changed rows need a new embedding and which embeddings must go, by comparing the
 * SHA-256 of a row's trimmed text with the hash stored beside its embedding.
 * `agent_resource_embedding_read_missing` can go first and fetch the needed rows together into a
 * `ResourceReads`; `agent_resource_embedding_detect_dirty` then judges each row from there, or
 * queries it alone when it is absent. Both paths use the same statements and the same table and id
 * key, so a row is judged alike either way. Chats take a path of their own, since one title can
 * stand behind several added chats.
 */
#include "plugins/db/worker/embedding_dirty.hpp"

#include <openssl/evp.h>

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/mutations/embedding_mutations.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "plugins/db/records/lenient_readers.hpp"
#include "support/hex.hpp"
#include "support/panic.hpp"

namespace merivane::db {
namespace {

// A live source row's context and text, with the content hash of its stored embedding (if any) in
// the same read: $1 the row id, $2 the same id as the embedding's resource key.
#define MERIVANE_STORED_HASH(context, type)                                                              \
    " LEFT JOIN agent_resource_embedding AS stored ON stored.context_id = " context                     \
    " AND stored.resource_type = '" type "' AND stored.resource_key = $2"
// The LEFT JOIN keeps a live note that has no embedding yet; its `content_hash` is then null,
// which `resource_text` counts as dirty. The id is bound twice because $1 is cast to uuid while $2
// is compared with the resource key.
constexpr const char* kNoteSql =
    "SELECT canvas_note.context_id::text AS context_id, canvas_note.content, stored.content_hash FROM canvas_note"
    MERIVANE_STORED_HASH("canvas_note.context_id", "canvas_note")
    " WHERE canvas_note.id = $1::uuid AND canvas_note.deleted = false";
constexpr const char* kAppSql =
    "SELECT canvas_app.context_id::text AS context_id, canvas_app.name, canvas_app.url, stored.content_hash FROM canvas_app"
    MERIVANE_STORED_HASH("canvas_app.context_id", "canvas_app")
    " WHERE canvas_app.id = $1::uuid AND canvas_app.deleted = false";
// The embedding's key is the id of the added row, not of the chat, while the title comes from the
// chat it refers to. Both rows must be live, or nothing is found.
constexpr const char* kAddedChatSql =
    "SELECT messenger_added_chat.context_id::text AS context_id, messenger_chat.data ->> 'title' AS title, "
    "stored.content_hash FROM messenger_added_chat JOIN messenger_chat ON messenger_chat.id = messenger_added_chat.chat_ref"
    MERIVANE_STORED_HASH("messenger_added_chat.context_id", "messenger_chat")
    " WHERE messenger_added_chat.id = $1::uuid AND messenger_added_chat.deleted = false AND messenger_chat.deleted = false";
#undef MERIVANE_STORED_HASH
constexpr const char* kChatTitleSql =
    "SELECT data ->> 'title' AS title FROM messenger_chat WHERE id = $1::uuid AND deleted = false";
// True when no live addition of the chat lacks an embedding with the hash $2. With two additions,
// one embedded under the new hash and one under an old one, it is false; a chat without live
// additions gives true, so it is not reported.
constexpr const char* kChatAdditionsCurrentSql =
    "SELECT NOT EXISTS (SELECT 1 FROM messenger_added_chat AS added WHERE added.chat_ref = $1::uuid "
    "AND added.deleted = false AND NOT EXISTS (SELECT 1 FROM agent_resource_embedding AS embedding "
    "WHERE embedding.resource_type = 'messenger_chat' AND embedding.resource_key = added.id::text "
    "AND embedding.context_id = added.context_id AND embedding.content_hash = $2)) AS unchanged";
constexpr const char* kContentHashSql =
    "SELECT content_hash FROM agent_resource_embedding WHERE context_id = $1::uuid "
    "AND resource_type = $2::agent_resource_type AND resource_key = $3";

using namespace std::string_view_literals;

// `messenger_chat` is left out on purpose of this mapping: its rows have no single embedding, and
// the dirty check handles them before it asks here.
std::optional<AgentResourceType> resource_table(std::string_view table) {
    if (table == "canvas_note"sv) return AgentResourceType::canvas_note;
    if (table == "canvas_app"sv) return AgentResourceType::canvas_app;
    if (table == "messenger_added_chat"sv) return AgentResourceType::messenger_chat;
    return std::nullopt;
}

// Whether the row is in `skip`; most writes skip nothing, and look up no key.
bool skipped(const EmbeddingSkipSet& skip, const ChangedRowRef& row) {
    return !skip.empty() && skip.contains({row.table_name, row.row_id});
}

// The take's read of the row, if any: a few reads are scanned, with no key made.
const Json* read_of(const ResourceReads& reads, const ChangedRowRef& row) {
    constexpr std::size_t kScanned = 8;
    if (reads.size() <= kScanned) {
        for (const auto& [key, read] : reads)
            if (key.second == row.row_id && key.first == row.table_name) return &read;
        return nullptr;
    }
    const auto it = reads.find({row.table_name, row.row_id});
    // The pointer leads into `reads`, so it holds only while that entry stays in the map.
    return it != reads.end() ? &it->second : nullptr;
}

// The read of one note, app or added chat.
const char* resource_sql(AgentResourceType type) {
    // Whatever is neither a note nor an app gets the added chat's statement. That is sound for
    // types that come from `resource_table`, which never gives `file`.
    return type == AgentResourceType::canvas_note ? kNoteSql : type == AgentResourceType::canvas_app ? kAppSql : kAddedChatSql;
}

struct ResourceText {
    std::string context_id;
    std::string text;
    // No stored embedding, or one of another text.
    bool dirty = false;
};

// The live source row's context and text, and whether its stored embedding is not of that text;
// none when there is nothing to embed.
Result<std::optional<ResourceText>> resource_text(DbSqlExecutor& tx, AgentResourceType type, const ChangedRowRef& changed,
                                                  const ResourceReads* reads) {
    using Found = std::optional<ResourceText>;
    const Json* read = reads != nullptr ? read_of(*reads, changed) : nullptr;
    // Declared outside the branch because `row` may point into it until the end of the function.
    Rows rows;
    const Json* row = read;
    if (read != nullptr) {
        // A JSON null means the row was looked up and is not live, unlike a null `read`, which
        // means it was not looked up and must be queried.
        if (read->is_null()) return Found();
    } else {
        rows = TRY(tx.db_query_cached(resource_sql(type), {changed.row_id, changed.row_id}));
        if (rows.empty()) return Found();
        row = &rows[0];
    }
    auto ctx = row->find("context_id"sv);
    if (ctx == row->end() || !ctx->is_string()) return Found();
    std::string text;
    switch (type) {
    case AgentResourceType::canvas_note: text = trim_unicode_whitespace(row_text_or_empty(*row, "content")); break;
    case AgentResourceType::canvas_app: {
        // Each part is trimmed before joining and the whole once more, so a name "Board" with an
        // empty url gives "Board" and not "Board ", and two empty parts give an empty text.
        const std::string joined = std::string(trim_unicode_whitespace(row_text_or_empty(*row, "name"))) + " " +
                                   std::string(trim_unicode_whitespace(row_text_or_empty(*row, "url")));
        text = trim_unicode_whitespace(joined);
        break;
    }
    default: text = trim_unicode_whitespace(row_text_or_empty(*row, "title")); break;
    }
    if (text.empty()) return Found();
    // A row without a stored embedding is dirty whatever its text's hash.
    const auto hash = row->find("content_hash"sv);
    // The order of the tests matters: `get_ref` throws on a value that is not a string, and the
    // text is hashed only when there is a stored hash to compare.
    const bool dirty = hash == row->end() || !hash->is_string() ||
                       hash->get_ref<const std::string&>() != agent_resource_content_hash(text);
    return Found(ResourceText{ctx->get<std::string>(), std::move(text), dirty});
}

} // namespace

// These names are also sent to the database, where they are cast to the enum
// `agent_resource_type`, so they must match its labels exactly.
std::string_view agent_resource_type_text(AgentResourceType type) {
    switch (type) {
    case AgentResourceType::canvas_note: return "canvas_note";
    case AgentResourceType::canvas_app: return "canvas_app";
    case AgentResourceType::messenger_chat: return "messenger_chat";
    case AgentResourceType::file: return "file";
    }
    return "file";
}

// Hashes the bytes as given, without trimming: "a" and "a " differ. Text must be prepared the same
// way wherever hashes are compared, or a current embedding looks dirty.
std::string agent_resource_content_hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-256 over a memory buffer cannot fail short of allocation failure.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) panic("SHA-256 digest failed");
    return hex::lower({digest, size});
}

Result<bool> agent_resource_embedding_content_unchanged(DbSqlExecutor& tx, const std::string& context_id,
                                                        AgentResourceType type, const std::string& resource_key,
                                                        std::string_view text) {
    auto rows = TRY(tx.db_query_cached(kContentHashSql,
                                       {context_id, std::string(agent_resource_type_text(type)), resource_key}));
    // A missing embedding row counts as changed, as does a stored hash that is not a string.
    if (rows.empty()) return false;
    auto stored = rows[0].find("content_hash");
    return stored != rows[0].end() && stored->is_string() && stored->get_ref<const std::string&>() == agent_resource_content_hash(text);
}

Result<> agent_resource_embedding_read_missing(DbSqlExecutor& tx, const std::vector<ChangedRowRef>& changed,
                                               const EmbeddingSkipSet& skip, ResourceReads& reads) {
    std::vector<PgStep> steps;
    // `keys[i]` names the row that `steps[i]` reads; both grow together after the filters, so the
    // results can be matched by index.
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& row : changed) {
        if (row.deleted || skipped(skip, row)) continue;
        const auto type = resource_table(row.table_name);
        if (!type || reads.contains({row.table_name, row.row_id})) continue;
        steps.push_back(PgStep{resource_sql(*type), {row.row_id, row.row_id}, true});
        keys.emplace_back(row.table_name, row.row_id);
    }
    if (steps.empty()) return {};
    auto out = tx.db_query_cached_together(std::move(steps));
    // On failure `reads` is left as it was, since it is filled only below.
    if (out.error) return fail(std::move(*out.error));
    // A row that was not found is stored as null, so that the later check does not query it again.
    // A row listed twice in `changed` is read twice, and the last read stays.
    for (std::size_t i = 0; i < keys.size(); ++i)
        reads.insert_or_assign(keys[i], out.rows[i].empty() ? Json(nullptr) : std::move(out.rows[i][0]));
    return {};
}

Result<EmbeddingDirtyReport> agent_resource_embedding_detect_dirty(DbSqlExecutor& tx,
                                                                   const std::vector<ChangedRowRef>& changed,
                                                                   const EmbeddingSkipSet& skip,
                                                                   const ResourceReads* reads) {
    EmbeddingDirtyReport report;
    for (const auto& row : changed) {
        if (!row.deleted && skipped(skip, row)) continue;

        // Handled before `resource_table`, which does not know this table. The title is always
        // queried here, even when `reads` is given.
        if (row.table_name == "messenger_chat"sv) {
            if (row.deleted) {
                report.removed.push_back(EmbeddingRemovedChat{row.row_id});
                continue;
            }
            auto title_text = TRY(tx.db_query_optional_text(kChatTitleSql, {row.row_id}));
            if (!title_text) continue;
            const std::string title(trim_unicode_whitespace(*title_text));
            if (title.empty()) continue;
            // One hash of the trimmed title serves for all additions, so a single outdated one
            // makes the whole chat dirty, with one entry in the report.
            const bool unchanged = TRY(tx.db_query_bool(kChatAdditionsCurrentSql, {row.row_id, agent_resource_content_hash(title)}));
            if (!unchanged) report.dirty.push_back(EmbeddingDirtyChat{row.row_id, title});
            continue;
        }

        const auto type = resource_table(row.table_name);
        if (!type) continue;
        if (row.deleted) {
            // The context is part of the embedding's identity, so without it no row can be named
            // for removal. The write itself goes on.
            if (!row.context_id) {
                db_logger(kWorkerLogTarget)
                    ->warn("[agent_resource_embedding] dirty {} row {} has no context_id, skipping embedding removal",
                           row.table_name, row.row_id);
                continue;
            }
            TRY(agent_resource_embedding_remove(
                tx, {*row.context_id, std::string(agent_resource_type_text(*type)), row.row_id}));
            // Reported only after the delete succeeded. The context comes first here, whereas
            // `EmbeddingDirtyResource` begins with the key; both are strings, so a swap would
            // still compile.
            report.removed.push_back(EmbeddingRemovedResource{*row.context_id, row.row_id, *type});
            continue;
        }
        auto found = TRY(resource_text(tx, *type, row, reads));
        if (found && found->dirty)
            report.dirty.emplace_back(std::in_place_type<EmbeddingDirtyResource>, row.row_id, std::move(found->context_id),
                                      std::move(found->text), *type);
    }
    return report;
}

} // namespace merivane::db
