/*
 * Keeps one sync_shape_state row per user and shape, and turns it into the next fetch request for
 * that shape. prepare_sync_read probes the catalogue's shapes for liveness and has
 * prepare_shape_fetch build each request, which may first reset the row. After a response,
 * save_shape_progress stores the new position and membership, and the next prepare call resumes
 * from them. Status drives the flow: 'snapshot' marks a refetch under way, 'live' a shape that has
 * caught up, and 'error' with the stale-echo text a recovery that must not restart. Waiting
 * mutations in sync_outbox_mutation can override a stored position and force a refetch.
 */
#include "plugins/db/sync/shape/shape_state.hpp"

#include "plugins/db/records/lenient_readers.hpp"

namespace merivane::db {
namespace {

constexpr const char* kLoadSql =
    "SELECT handle, \"offset\", cursor, status, last_error, membership FROM sync_shape_state "
    "WHERE user_id = $1::uuid AND shape_key = $2 LIMIT 1";
constexpr const char* kInsertSql =
    "INSERT INTO sync_shape_state (user_id, shape_key, shape_version, endpoint, status) "
    "VALUES ($1::uuid, $2, $3, $4, 'idle')";
constexpr const char* kMembershipSql = "SELECT membership FROM sync_shape_state WHERE user_id = $1::uuid AND shape_key = $2";
// $6 is the reset flag. When false, only status, last_error and updated_at change, so the stream
// can resume from its stored position; when true, the position is dropped and $5 replaces the
// membership.
constexpr const char* kUpdateStatusSql =
    "UPDATE sync_shape_state SET status = $3, "
    "handle = CASE WHEN $6::boolean THEN NULL ELSE handle END, "
    "\"offset\" = CASE WHEN $6::boolean THEN NULL ELSE \"offset\" END, "
    "cursor = CASE WHEN $6::boolean THEN NULL ELSE cursor END, "
    "membership = CASE WHEN $6::boolean THEN $5::jsonb ELSE membership END, "
    "last_synced_at = CASE WHEN $6::boolean THEN NULL ELSE last_synced_at END, "
    "last_error = $4, updated_at = now() WHERE user_id = $1::uuid AND shape_key = $2";
// Position and membership change in one UPDATE, so a stored offset can't get ahead of the
// membership that belongs to it.
constexpr const char* kSaveProgressSql =
    "UPDATE sync_shape_state SET shape_version = $3, endpoint = $4, handle = $5, \"offset\" = $6, cursor = $7, "
    "status = $8, membership = $9::jsonb, last_synced_at = now(), last_error = NULL, updated_at = now() "
    "WHERE user_id = $1::uuid AND shape_key = $2";
constexpr const char* kStaleEchoSql =
    "SELECT EXISTS (SELECT 1 FROM sync_outbox_mutation WHERE user_id = $1::uuid AND table_key = $2 "
    "AND status = 'accepted_waiting_echo' AND accepted_at IS NOT NULL "
    "AND accepted_at <= now() - interval '60 seconds') AS exists";
constexpr const char* kIsLiveSql =
    "SELECT EXISTS (SELECT 1 FROM sync_shape_state WHERE user_id = $1::uuid AND shape_key = $2 "
    "AND shape_version = $3 AND endpoint = $4 AND status = 'live' AND handle IS NOT NULL "
    "AND \"offset\" IS NOT NULL) AS exists";
constexpr const char* kShapeVersionSql =
    "SELECT shape_version, endpoint, membership FROM sync_shape_state WHERE user_id = $1::uuid AND shape_key = $2";
constexpr const char* kResetVersionSql =
    "UPDATE sync_shape_state SET shape_version = $3, endpoint = $4, handle = NULL, \"offset\" = NULL, cursor = NULL, "
    "membership = $5::jsonb, status = 'idle', last_synced_at = NULL, last_error = NULL, updated_at = now() "
    "WHERE user_id = $1::uuid AND shape_key = $2";
// Unlike the stale check, this has no age limit: a delete accepted five seconds ago is picked up
// too once another mutation has triggered the recovery.
constexpr const char* kRecoveryDeletesSql =
    "SELECT client_mutation_id, pk_json ->> 'id' AS id FROM sync_outbox_mutation WHERE user_id = $1::uuid "
    "AND table_key = $2 AND op = 'delete' AND status = 'accepted_waiting_echo' ORDER BY created_at";
constexpr const char* kStartRefetchSql =
    "UPDATE sync_shape_state SET status = 'snapshot', handle = NULL, \"offset\" = NULL, cursor = NULL, "
    "membership = $3::jsonb, last_synced_at = NULL, last_error = NULL, updated_at = now() "
    "WHERE user_id = $1::uuid AND shape_key = $2";
// The conditions match kStaleEchoSql, so what is closed here is what made that check true. Keep
// the two in step.
constexpr const char* kCloseStaleSql =
    "UPDATE sync_outbox_mutation SET status = 'failed_terminal', last_error = $3, updated_at = now() "
    "WHERE user_id = $1::uuid AND table_key = $2 AND status = 'accepted_waiting_echo' AND accepted_at IS NOT NULL "
    "AND accepted_at <= now() - interval '60 seconds' RETURNING client_mutation_id";

std::optional<std::string> non_empty_text(const Json& row, const char* name) { return json_string_value(row, name); }

Json state_nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Offset "-1" without a handle asks for the shape from its beginning. Such a request is not live,
// as there is no position to wait at.
ShapeFetchRequest fresh_request(const SyncTableDef& table) {
    return ShapeFetchRequest{std::string(table.key), std::string(table.shape_path), std::nullopt, "-1", std::nullopt, false};
}

} // namespace

// Creates the row on first use. The UPDATE statements here match on user and shape and change
// nothing if the row is absent, so this has to run before progress can be stored.
Result<ShapeState> load_shape_state(SyncSql& sql, const std::string& user_id, const SyncTableDef& table) {
    auto row = TRY(sync_sql_query(sql, kLoadSql, {user_id, std::string(table.key)}));
    if (!row) {
        TRY(sync_sql_execute(sql, kInsertSql,
                             {user_id, std::string(table.key), std::string(table.shape_version), std::string(table.shape_path)}));
        return ShapeState{"idle", {}, {}, {}, {}, {}};
    }
    if (!row->is_object()) return fail(kSyncRowNotObject);
    ShapeState state;
    state.status = TRY(row_string_field(*row, "status"));
    state.handle = non_empty_text(*row, "handle");
    state.offset = non_empty_text(*row, "offset");
    state.cursor = non_empty_text(*row, "cursor");
    state.last_error = non_empty_text(*row, "last_error");
    auto membership = row->find("membership");
    state.membership = TRY(decode_shape_membership(membership == row->end() ? Json::object() : *membership));
    return state;
}

Result<> update_shape_state_status(SyncSql& sql, const std::string& user_id, std::string_view shape_key,
                                   std::string_view status, const std::optional<std::string>& last_error) {
    // Both of these statuses mean the stored position is no longer usable, so the membership is
    // reset along with it. It is derived from the stored value, which is why it is read first.
    const bool reset = status == "snapshot" || status == "must_refetch";
    Json membership = nullptr;
    if (reset) {
        auto stored = TRY(sync_sql_query(sql, kMembershipSql, {user_id, std::string(shape_key)}));
        std::optional<Json> value;
        if (stored && stored->is_object() && stored->contains("membership")) value = (*stored)["membership"];
        membership = TRY(reset_shape_membership_value(value));
    }
    return sync_sql_execute(sql, kUpdateStatusSql,
                            {user_id, std::string(shape_key), std::string(status), state_nullable(last_error),
                             reset ? Json(membership.dump()) : Json(nullptr), reset});
}

Result<> save_shape_progress(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                             const ShapePosition& position, bool up_to_date, const ShapeMembership& membership,
                             const std::string& current_status) {
    // Encoding comes before the write, so a membership that can't be encoded leaves the stored
    // position as it was.
    auto encoded = encode_shape_membership(membership);
    if (!encoded) return fail(Error::wrap("failed to encode shape membership", encoded.error()));
    // A refetch that spans several responses keeps 'snapshot' until one is up to date. If it
    // became 'catching_up' after the first, prepare_shape_fetch would see the stale echo again and
    // start over instead of continuing. Other statuses, such as 'idle' or 'error', become
    // 'catching_up'.
    std::string status = "catching_up";
    if (up_to_date) status = "live";
    else if (current_status == "snapshot" || current_status == "must_refetch") status = current_status;
    return sync_sql_execute(sql, kSaveProgressSql,
                            {user_id, std::string(table.key), std::string(table.shape_version),
                             std::string(table.shape_path), state_nullable(position.handle), state_nullable(position.offset),
                             state_nullable(position.cursor), status, encoded->dump()});
}

Result<bool> has_stale_waiting_echo(SyncSql& sql, const std::string& user_id, std::string_view shape_key) {
    return sync_sql_query_flag(sql, kStaleEchoSql, {user_id, std::string(shape_key)});
}

Result<bool> shape_state_is_live(SyncSql& sql, const std::string& user_id, const SyncTableDef& table) {
    return sync_sql_query_flag(sql, kIsLiveSql,
                               {user_id, std::string(table.key), std::string(table.shape_version), std::string(table.shape_path)});
}

Result<std::size_t> close_stale_waiting_echoes(SyncSql& sql, const std::string& user_id, std::string_view shape_key) {
    auto rows = TRY(sync_sql_query_rows(sql, kCloseStaleSql, {user_id, std::string(shape_key), kStaleEchoText}));
    return rows.size();
}

// Checks run in a fixed order: definition change, stale echo, then ordinary continuation. The call
// can write to the database even though it only returns a request.
Result<ShapeFetchRequest> prepare_shape_fetch(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                              bool live_allowed) {
    const std::string key(table.key);
    if (auto stored = TRY(sync_sql_query(sql, kShapeVersionSql, {user_id, key})); stored && stored->is_object()) {
        // A missing column reads as an empty optional, which equals no string, so it counts as a
        // changed definition.
        const bool same = json_string_value(*stored, "shape_version") == std::string(table.shape_version) &&
                          json_string_value(*stored, "endpoint") == std::string(table.shape_path);
        if (!same) {
            std::optional<Json> membership;
            if (stored->contains("membership")) membership = (*stored)["membership"];
            auto reset = TRY(reset_shape_membership_value(membership));
            TRY(sync_sql_execute(sql, kResetVersionSql,
                                 {user_id, key, std::string(table.shape_version), std::string(table.shape_path), reset.dump()}));
        }
    }
    // Loaded after the version check, so a handle from an older shape definition is already
    // cleared and can't be sent.
    auto state = TRY(load_shape_state(sql, user_id, table));
    // A handle and an offset are both needed to resume; the cursor may be absent.
    const bool continuing = state.handle && state.offset;
    if (TRY(has_stale_waiting_echo(sql, user_id, key))) {
        // Recovery has already been tried and recorded as failed, so this stops another full
        // refetch from starting.
        if (state.status == "error" && state.last_error == kStaleEchoText) return fail(kStaleEchoText);
        if (state.status == "snapshot") {
            if (!continuing) return fresh_request(table);
            return ShapeFetchRequest{key, std::string(table.shape_path), state.handle, state.offset, state.cursor, false};
        }
        // Starts the recovery. For example, a 'live' shape with a mutation accepted 61 seconds ago
        // gets its waiting deletes worked into the reset membership, moves to 'snapshot' and is
        // fetched from "-1"; later calls take the branch above and continue from the saved offset.
        auto rows = TRY(sync_sql_query_rows(sql, kRecoveryDeletesSql, {user_id, key}));
        std::vector<RecoveryDelete> deletes;
        for (auto& [id, mutation] : TRY(read_outbox_mutation_ids(std::move(rows)))) deletes.push_back({std::move(id), std::move(mutation)});
        reset_shape_membership_for_recovery(state.membership, deletes);
        auto encoded = encode_shape_membership(state.membership);
        if (!encoded) return fail(Error::wrap("failed to encode shape membership", encoded.error()));
        TRY(sync_sql_execute(sql, kStartRefetchSql, {user_id, key, encoded->dump()}));
        return fresh_request(table);
    }
    if (!continuing) return fresh_request(table);
    return ShapeFetchRequest{key, std::string(table.shape_path), state.handle, state.offset, state.cursor,
                             live_allowed && state.status == "live"};
}

Result<ShapeFetchGroups> prepare_sync_read(SyncSql& sql, const std::string& user_id) {
    bool all_live = true;
    // The query stands left of &&, so each table is still checked after one has turned out not to
    // be live.
    for (const auto& table : sync_table_catalogue()) all_live = TRY(shape_state_is_live(sql, user_id, table)) && all_live;
    ShapeFetchGroups groups;
    if (all_live) {
        std::vector<const SyncTableDef*> all;
        for (const auto& table : sync_table_catalogue()) all.push_back(&table);
        groups.emplace_back();
        // Live is only allowed here, not guaranteed: a shape with a stale echo still gets a
        // non-live request within this group.
        for (const auto* table : all) groups.back().push_back(TRY(prepare_shape_fetch(sql, user_id, *table, true)));
        return groups;
    }
    // One shape that lags puts the whole tick in catch-up mode: the others are requested with live
    // false as well, and groups follow the table levels.
    for (const auto& level : TRY(sync_tables_in_order())) {
        groups.emplace_back();
        for (const auto* table : level) groups.back().push_back(TRY(prepare_shape_fetch(sql, user_id, *table, false)));
    }
    return groups;
}

} // namespace merivane::db
