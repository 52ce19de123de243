#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/echo/echo_match.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Writing one server row into its local table, and the reads the delete rules share. Worker
// thread, inside the shape apply transaction.
namespace merivane::db {

inline constexpr std::string_view kRowApplied = "applied";
inline constexpr std::string_view kRowDeferred = "deferred";
inline constexpr std::string_view kRowSkipped = "skipped";
inline constexpr std::string_view kRowReady = "ready";

// One response's reads made once and its row writes sent together, for an apply in which nothing
// but the row's own steps changes what it read: each row id appears once in the response (so no
// earlier entry touches it), and with open outbox mutations the response has no delete.
// Consecutive writes of one kind (insert or update), one column list and one echo setting go out
// as one statement; `flush` sends what waits and is due before any other statement on the table.
// A latest own echo waits with its row: at the flush its row is marked sent before the write, and
// its mutation (with the older waiting ones of the row) marked echoed after it, as one by one.
// Parents (contexts, groups) are read once per id; `forget_parents` drops them.
class ShapeRowBatch {
public:
    ShapeRowBatch(SyncSql& sql, const std::string& user_id, const SyncTableDef& table);

    // Reads the user's local rows of `ids` in one statement.
    Result<> load_local_rows(const std::vector<std::string>& ids);
    // The local row of `id` as load_local_sync_row reads it; a loaded id needs no statement.
    Result<std::optional<Json>> local_row(const std::string& id);
    // The parent context, read once per id and kept by the batch until `forget_parents`.
    Result<const std::optional<Json>*> parent_context(const std::string& context_id);
    // The group row as the membership rule reads it (context_id, deleted).
    Result<std::optional<Json>> group(const std::string& group_id);
    void forget_parents();

    // Reads the waiting echoes of the rows that name their last client mutation, in one statement
    // (as find_waiting_echo_mutations would, each row's alone).
    Result<> load_echoes(const std::vector<std::pair<std::string, std::string>>& id_and_client_ids);
    Result<std::optional<EchoMatch>> echo(const std::string& id, const std::optional<std::string>& last_client_mutation_id);

    Result<> write(const Json& row, bool exists, bool own_echo);
    // The write of a row whose latest own echo it is.
    Result<> write_echo(const Json& row, bool exists, const EchoMatch& echo);
    Result<> flush();
    // The rows the set statements have written so far.
    std::size_t written() const { return written_; }
    // The inserted rows whose change-log entries the set statements wrote themselves.
    std::size_t self_logged() const { return self_logged_; }
    // The updated rows whose change-log entries their set statement gave back itself.
    std::size_t self_logged_updates() const { return self_logged_updates_; }
    // The entries the set statements gave back instead of writing them to the change log, for the
    // batch's collection; taken once.
    std::vector<PoolChangeRun> take_runs() { return std::move(runs_); }

private:
    // The table's live pool as its change-log trigger names it, when a set insert can log its
    // rows' entries itself: the key and context columns and the public columns the table has.
    struct PoolLog {
        std::string pool;
        bool snapshot = false;
        std::string key_column;
        std::string context_column; // empty: none
        std::vector<std::string> public_columns;
        bool has_deleted = false;
    };
    Result<const std::optional<PoolLog>*> pool_log();
    std::string log_statement() const;
    // Whether a set update may write its rows' entries itself: the table's change-log trigger
    // leaves them to it, and no other trigger runs after an update a shape row makes.
    Result<bool> update_logs_itself();
    // The set update `update` (aliased "target", its rows "r" with their set_ordinality) as one
    // statement that gives back its rows' change-log entries as the row trigger would write them;
    // its parameters follow the `arrays` ones.
    std::string update_returning_entries(const std::string& update, std::size_t arrays) const;
    std::vector<Json> update_log_params() const;
    Result<> keep_update_run(Rows& entries);
    // The set insert that gives back its rows' entries (and, of notes and apps, their reads).
    std::string insert_returning_entries(const std::string& names, const std::string& selected, const std::string& source,
                                         const std::map<std::string, std::string>& types) const;
    const std::string* read_context(const Json& inserted) const;
    // `position`: the change log's next id taken right after the statement (none: taken now).
    Result<> keep_run(Rows& inserted, std::optional<std::int64_t> position = std::nullopt);
    // The stored embedding hashes of the logged rows' resources, by context and key.
    Result<std::map<std::pair<std::string, std::string>, Json>> stored_hashes(const Rows& inserted);
    // The element type of each of the table's columns, as its array parameter is cast.
    Result<const std::map<std::string, std::string>*> column_types();
    // What the take reads of a logged row's resource.
    Result<Json> resource_read(Json& row, const DbLiveRow& live_row,
                               const std::map<std::pair<std::string, std::string>, Json>& hashes) const;
    bool reads_resources() const;
    bool public_column(std::string_view column) const;

    SyncSql& sql_;
    const std::string& user_id_;
    const SyncTableDef& table_;
    std::map<std::string, std::optional<Json>> local_;
    std::map<std::string, std::optional<Json>> contexts_;
    std::map<std::string, std::optional<Json>> groups_;
    std::map<std::string, std::optional<EchoMatch>> echoes_;
    bool inserting_ = false;
    bool own_echo_ = false;
    bool with_created_ = false;
    std::vector<std::string> columns_;
    std::vector<std::string> ids_;
    // The waiting rows as one array literal per column (the id first), each without its closing
    // brace.
    std::vector<std::string> arrays_;
    // Full chunks of inserts sent with the next statement, each its ids and closed-to-be arrays.
    struct Chunk {
        std::vector<std::string> ids;
        std::vector<std::string> arrays;
    };
    std::vector<Chunk> sealed_;
    std::optional<std::map<std::string, std::string>> column_types_; // read once
    // The rows of the waiting echoes by their batch's send time: all, and those of an insert.
    struct SentRows {
        std::vector<std::string> ids;
        std::vector<std::string> inserted;
    };
    std::map<std::string, SentRows> sent_rows_;
    std::vector<std::string> echoed_mutations_; // the client ids of the waiting echoes
    std::vector<std::string> echoed_rows_;      // and their rows' key hashes
    std::size_t written_ = 0;
    std::size_t self_logged_ = 0;
    std::size_t self_logged_updates_ = 0;
    std::optional<std::optional<PoolLog>> pool_log_; // read once
    std::optional<bool> update_logs_itself_;         // read once
    std::vector<PoolChangeRun> runs_;
};

// `open_mutations` false: the caller knows that the user has no open outbox mutation of the table,
// so the lookups of pending local writes are answered without a statement.
Result<std::string> apply_shape_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                    const Json& row, const std::optional<EchoMatch>& echo, bool open_mutations = true,
                                    ShapeRowBatch* batch = nullptr);
Result<> write_shape_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, const Json& row);
// The local row of `id` among the user's rows (a row of another owner is not seen).
Result<std::optional<Json>> load_local_sync_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                                const std::string& id);
Result<std::optional<Json>> load_parent_context(SyncSql& sql, const std::string& context_id);
Result<bool> row_updated_after(SyncSql& sql, const Json& row, const std::string& timestamp);

// The table rules: "ready", "deferred", "skipped" or a failure.
Result<std::string> check_table_rules(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                      const Json& row, ShapeRowBatch* batch = nullptr);
Result<> check_group_context_unchanged(SyncSql& sql, const Json& row);
Result<> check_group_color(const Json& row);
Result<std::string> check_split_members(SyncSql& sql, const Json& row);
// The group of a canvas member as the membership rule reads it (context_id, deleted).
Result<std::optional<Json>> load_member_group(SyncSql& sql, const std::string& group_id);
Result<std::string> check_group_membership(SyncSql& sql, const Json& row, ShapeRowBatch* batch = nullptr);
Result<std::string> check_usage_event_row(SyncSql& sql, const SyncTableDef& table, const Json& row);

} // namespace merivane::db
