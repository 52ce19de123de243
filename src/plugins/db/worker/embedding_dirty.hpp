#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/mutations/embedding_skip_set.hpp"
#include "plugins/db/worker/sql_executor.hpp"

namespace merivane::db {

// The enum `agent_resource_type`, in its order.
enum class AgentResourceType { canvas_note, canvas_app, messenger_chat, file };
std::string_view agent_resource_type_text(AgentResourceType type);

// A resource whose text no longer matches its stored embedding.
struct EmbeddingDirtyResource {
    std::string resource_key;
    std::string context_id;
    std::string text;
    AgentResourceType type;
    friend bool operator==(const EmbeddingDirtyResource&, const EmbeddingDirtyResource&) = default;
};
// A cached chat whose title changed while one of its live additions is not current.
struct EmbeddingDirtyChat {
    std::string chat_id;
    std::string title;
    friend bool operator==(const EmbeddingDirtyChat&, const EmbeddingDirtyChat&) = default;
};
struct EmbeddingRemovedResource {
    std::string context_id;
    std::string resource_key;
    AgentResourceType type;
    friend bool operator==(const EmbeddingRemovedResource&, const EmbeddingRemovedResource&) = default;
};
struct EmbeddingRemovedChat {
    std::string chat_id;
    friend bool operator==(const EmbeddingRemovedChat&, const EmbeddingRemovedChat&) = default;
};
using EmbeddingDirtyEntry = std::variant<EmbeddingDirtyResource, EmbeddingDirtyChat>;
using EmbeddingRemoval = std::variant<EmbeddingRemovedResource, EmbeddingRemovedChat>;

struct EmbeddingDirtyReport {
    std::vector<EmbeddingDirtyEntry> dirty;
    std::vector<EmbeddingRemoval> removed;
};

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hex digits: the sign that a vector is current.
std::string agent_resource_content_hash(std::string_view text);

// True when the embedding row of that identity exists and its hash is the hash of `text`.
Result<bool> agent_resource_embedding_content_unchanged(DbSqlExecutor& tx, const std::string& context_id,
                                                        AgentResourceType type, const std::string& resource_key,
                                                        std::string_view text);

// Reads, in one round trip, each changed note, app and added chat that the embedding check would
// read itself (not deleted, not skipped, not in `reads`), into `reads` (null: no live row).
Result<> agent_resource_embedding_read_missing(DbSqlExecutor& tx, const std::vector<ChangedRowRef>& changed,
                                               const EmbeddingSkipSet& skip, ResourceReads& reads);

// Which changed notes, apps and chats need a new embedding, and which went away. Runs inside the
// write transaction after the batch was collected and before COMMIT; the embedding row of a
// removed note, app or added chat is deleted right here, in the same transaction. Rows of
// `skip` are passed over unless the change removed them. The first failing statement fails it.
// A row found in `reads` (what the batch's take read of it) is not read again.
Result<EmbeddingDirtyReport> agent_resource_embedding_detect_dirty(DbSqlExecutor& tx,
                                                                   const std::vector<ChangedRowRef>& changed,
                                                                   const EmbeddingSkipSet& skip,
                                                                   const ResourceReads* reads = nullptr);

} // namespace merivane::db
