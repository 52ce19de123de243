#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "types/db/db_events.hpp"

namespace merivane::db {

using types::events::DbLiveChange;
using types::events::DbLiveRow;
using types::events::DbPoolChangesSet;
using types::events::DbPoolSnapshotPayload;

inline constexpr std::string_view kLiveSourceLocal = "local";
inline constexpr std::string_view kLiveSourceServerEcho = "server-echo";
inline constexpr const char* kPoolChangeBatchSetting = "merivane.pool_change_batch_id";

// One live change batch: while its id is set in the transaction, the schema's change-log trigger
// records every visible change of a pooled row under that id. Lives for one transaction.
struct LiveBatch {
    std::string id;     // random version-4 UUID, lower case
    std::string source; // "local" or "server-echo", copied into every change object
};

// One change-log entry as read back.
struct PoolChangeRow {
    std::string table_name;
    std::string pool_name;
    std::string op; // "INSERT", "UPDATE" or "DELETE"
    std::string row_id;
    std::optional<std::string> context_id;
    std::optional<Json> row_json; // an object when present
    // A set statement's row already in the form pages receive, in place of `row_json`.
    std::optional<DbLiveRow> live_row;
    // The change object's text in that form, made straight from the row's text, in place of both.
    std::optional<std::string> change_text;
    bool snapshot = false;
};

// A row the write changed; `deleted` when its last entry took it out of its pool.
struct ChangedRowRef {
    std::string table_name;
    std::string row_id;
    std::optional<std::string> context_id;
    bool deleted = false;
    friend bool operator==(const ChangedRowRef&, const ChangedRowRef&) = default;
};

// What a collected batch yields, each part in byte-wise order of its keys: snapshots by pool
// name; changed rows by (table, row id, context id), one per row; change sets by (pool name,
// context id, absent first), absent when there is none. A set's changes keep the log's order.
// What the batch's take read, in the same statement, of each note, app and added chat the write
// left in its table (its last entry not a DELETE): keyed by (table, row id), the row as the
// embedding check reads it (context_id, its text columns, the stored embedding's content_hash),
// or null when the row is gone or marked deleted.
using ResourceReads = std::map<std::pair<std::string, std::string>, Json>;

// Change-log entries that a set statement gave back itself instead of writing them to the log.
// They stand in the log's order where its next id was right after the statement (`position`: every
// entry written before has a smaller id, every one after a larger), in their own order.
struct PoolChangeRun {
    std::int64_t position = 0;
    std::vector<PoolChangeRow> entries;
    // As the take reads them, for the runs' rows of notes and apps.
    ResourceReads reads;
};

struct LiveChangeSet {
    std::vector<DbPoolSnapshotPayload> snapshots;
    std::vector<ChangedRowRef> changed_rows;
    std::optional<std::vector<DbPoolChangesSet>> change_sets;
    ResourceReads resource_reads;

    bool empty() const { return snapshots.empty() && !change_sets; }
};

// Sets a fresh batch id in the open transaction.
Result<LiveBatch> db_live_batch_begin(DbSqlExecutor& tx, std::string_view source);
// Reads, groups and deletes the batch's entries; same transaction as the begin, after the writes.
// `runs` (in the order they were made) join the log's entries in their places.
Result<LiveChangeSet> db_live_batch_collect(const LiveBatch& batch, DbSqlExecutor& tx, std::vector<PoolChangeRun> runs = {});
// The same in two parts, so that the take travels with other statements: the take (prepared,
// its failure wrapped as the collection's), then what it gave back read as the change set.
PgStep db_live_batch_take(const LiveBatch& batch);
// The take of a write that commits in the same round trip: it fails when an entry needs a statement
// after it (the context's profile, a chat, an embedding removal) or is one `db_pool_change_row_parse`
// refuses, so that what it gives back is read without another statement. A read of at most one row
// travels beside it, in the same statement: the read's columns stand in every entry's row, and
// with no entry they come alone in one row whose `log_id` is null.
// `beside_sql` takes no parameter and names none of the take's columns.
PgStep db_live_batch_take_settled_beside(const LiveBatch& batch, std::string_view beside_sql);
// The read's columns of such a take, as one object without the entries' columns (null when the
// take gave no row), with the row of no entry taken out of `taken`, which keeps the entries' rows,
// put in log order.
Json db_live_batch_beside_part(Rows& taken);
Result<LiveChangeSet> db_live_batch_read(const LiveBatch& batch, const Rows& taken, std::vector<PoolChangeRun> runs = {});
// The settled take (as `db_live_batch_take_settled_beside`) whose result the connection keeps in
// `held` as the server gave it, to be read in place (`db_live_batch_read_held`).
PgStep db_live_batch_take_settled_held(const LiveBatch& batch, std::string_view beside_sql,
                                       std::shared_ptr<PgResultSlot> held);
// What a held take gave back: the read beside it (as `db_live_batch_beside_part`) and the change
// set (as `db_live_batch_read`), read from the result straight into the change objects, with no
// row object between. When the executor gave the take back as `rows` instead, those are read.
struct HeldTakeRead {
    Json beside;
    LiveChangeSet change_set;
};
Result<HeldTakeRead> db_live_batch_read_held(const LiveBatch& batch, const PgResultSlot& held, Rows& rows);
// One change-log row, checked field by field; the first failing check names the fault.
Result<PoolChangeRow> db_pool_change_row_parse(const Json& row);

// A row object in the form pages receive; anything but an object gives the empty row. Object keys
// end up in byte order at every depth. A number is a double, as pages have always received them
// (5 is written 5.0), except an integer that a double cannot hold exactly (beyond 2^53, such as a
// chat id), which stays the exact integer.
DbLiveRow db_live_row(const Json& row);
// The same row read straight from its JSON text, with no intermediate tree; a text that is not
// one object fails.
Result<DbLiveRow> db_live_row_from_text(std::string_view text);

} // namespace merivane::db
