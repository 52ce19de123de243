#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Turning the locally changed rows of the synchronised tables into the mutations of the next
// outbox batch. Only reads. Worker thread, on the plain connection or inside a transaction.
namespace merivane::db {

inline constexpr std::size_t kOutboxMutationLimit = 1000;
inline constexpr std::uint64_t kOutboxBodyLimit = 4194304;
inline constexpr std::uint64_t kOutboxEnvelopeBytes = 128;
inline constexpr std::size_t kOutboxMinPage = 100;

// What identifies one change of one row: equal keys describe the same change.
struct OutboxMutationKey {
    std::string table;
    std::string op;
    std::string pk_hash;
    std::optional<std::string> values_hash;
    auto operator<=>(const OutboxMutationKey&) const = default;
};

using OutboxBlockedKeys = std::set<OutboxMutationKey>;

// What a mutation is stored and recognised by, computed once: its compact canonical text, that of
// its pk, and the digests of its pk and (when it has them) its values.
struct OutboxMutationTexts {
    std::string text;
    std::string pk_text;
    std::string pk_hash;
    std::optional<std::string> values_hash;
};

// The mutations of a batch with their texts, in the same order.
struct CollectedOutboxMutations {
    std::vector<Json> mutations;
    std::vector<OutboxMutationTexts> texts;
};

// The state of one collection, shared by its table scans.
struct OutboxCollection {
    std::vector<Json> mutations;
    std::vector<OutboxMutationTexts> texts;
    std::set<std::string> batch_context_ids;
    std::set<std::string> batch_profile_ids;
    std::uint64_t payload_bytes = 0;
    bool full = false;
};

// The mutations of the next batch (at most `limit`, at most 1000, within the body limit), deletes
// first (children before parents), then inserts and updates (parents before children).
Result<std::vector<Json>> collect_outbox_mutations(SyncSql& sql, const std::string& user_id, std::int64_t limit);
// The same with the mutations' texts. The refused keys and which tables hold unsent rows come in
// one round trip; the first page of every such table is asked for in one round trip per kind; a
// page read ahead is used only while the conditions it was read under still hold.
Result<CollectedOutboxMutations> collect_outbox_batch(SyncSql& sql, const std::string& user_id, std::int64_t limit);

// The user's refused changes ('rejected', 'failed_terminal'), which are not sent again.
Result<OutboxBlockedKeys> read_outbox_blocked_keys(SyncSql& sql, const std::string& user_id);

// Adds the table's mutations of `mode` ("delete" or "non_delete") to the collection.
Result<> scan_dirty_rows(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, std::string_view mode,
                         const OutboxBlockedKeys& blocked, OutboxCollection& collection, std::size_t limit);

// The mutation record of one dirty row, or nothing when it holds no change to send.
Result<std::optional<Json>> build_outbox_mutation(const SyncTableDef& table, const Json& row);
Result<OutboxMutationKey> parse_outbox_mutation(const Json& mutation);
// The texts of a mutation; fails as parse_outbox_mutation does.
Result<OutboxMutationTexts> outbox_mutation_texts(const Json& mutation);
// The row object of a scan result row (its "row_json").
Result<Json> dirty_row_json(const Json& row);
// The texts of a stored text array (its PostgreSQL text form or a JSON array).
std::vector<std::string> text_list_from_json(const Json* value);
Json pick_row_columns(const Json& row, const std::vector<std::string>& names);
// "<column> IN ('<uuid>'::uuid, ...)" in ascending text order, "FALSE" for none; every id parsed.
Result<std::string> sql_uuid_in_list(std::string_view column, const std::set<std::string>& ids);

// One row of flags, "deleted_<key>" and "live_<key>" for each table: whether the table holds any
// unsent deleted, or live, row ($1's for a table with its own user_id, of any user otherwise).
Result<std::string> dirty_tables_probe_sql(const std::vector<const SyncTableDef*>& tables);

// The select list of a dirty-row read (without the scan cursor items when `cursor` is false).
Result<std::string> dirty_row_select_list(const SyncTableDef& table, bool cursor);

} // namespace merivane::db
