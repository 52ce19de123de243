#include "plugins/db/sync/shape/apply_transaction.hpp"

#include <unordered_map>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/mutations/embedding_skip_set.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/sync/shape/remote_delete.hpp"
#include "plugins/db/sync/shape/row_apply.hpp"
#include "plugins/db/sync/shape/shape_state.hpp"
#include "plugins/db/worker/after_write.hpp"

namespace merivane::db {
namespace {

// After this many rows written by one response the table and the change log are analysed in the
// transaction: the statements that follow (the change log's take among them) are then planned
// for the tables as they are, not as the last statistics (before a large pull, or one that was
// killed) left them.
constexpr std::size_t kAnalyzeAfterRows = 2000;
// After a response of this many messages the memory its apply used is handed back to the system at
// once, not as the allocator's free pages decay.
constexpr std::size_t kTrimAfterMessages = 10000;

constexpr const char* kApplyCurrentUserSql = "SELECT last_authenticated_user_id::text AS user_id FROM app_state WHERE id = 1";
// Each open status is looked up by the user and the status, the table tested after (the subquery
// is kept apart by OFFSET 0): the index of a row's mutations, led by the user and the table, would
// walk every mutation of the table kept since the clean-up before it reaches the status.
constexpr const char* kOpenMutationsSql =
    "SELECT EXISTS (SELECT 1 FROM unnest(ARRAY['pending_send', 'sending', 'accepted_waiting_echo', "
    "'failed_retryable']) AS open(status) CROSS JOIN LATERAL (SELECT 1 FROM (SELECT table_key FROM "
    "sync_outbox_mutation WHERE user_id = $1::uuid AND status = open.status OFFSET 0) AS mutation WHERE "
    "mutation.table_key = $2 LIMIT 1) AS found) AS exists";
constexpr const char* kApplyActiveContextAndConsentSql =
    "SELECT a.active_context_id::text AS active_context_id, sc.granted AS granted FROM app_state AS a "
    "LEFT JOIN statistics_consent AS sc ON sc.user_id IS NOT DISTINCT FROM a.last_authenticated_user_id "
    "WHERE a.id = 1";

Result<> check_sync_user_unchanged(SyncSql& sql, const std::string& user_id) {
    auto current = TRY(sync_sql_query_text(sql, kApplyCurrentUserSql));
    if (!current || *current != user_id) return fail(sync_user_changed_error());
    return {};
}

bool has_control(const std::vector<ElectricShapeMessage>& messages, std::string_view control) {
    for (const auto& m : messages) {
        auto it = m.headers.find("control");
        if (it != m.headers.end() && it->is_string() && it->get_ref<const std::string&>() == control) return true;
    }
    return false;
}

// `runs`: the change-log entries the set statements gave back, for the batch's collection.
Result<ShapeApplyOutcome> apply_messages(SyncSql& tx, const ShapeApplyRequest& request, const SyncTableDef& table,
                                         std::vector<PoolChangeRun>& runs) {
    const auto& user = request.user_id;
    const auto& response = request.response;
    if (!response.headers.handle || !response.headers.offset)
        return fail("shape response is missing Electric cursor headers");
    TRY(sync_sql_set_local(tx, kSettingSyncing, true));
    const bool up_to_date = response.headers.up_to_date ||
                            (!response.messages.empty() && has_control(response.messages, "up-to-date"));
    auto state = TRY(load_shape_state(tx, user, table));
    const bool was_snapshot = state.status == "snapshot";
    auto processed = TRY(process_shape_messages(response.messages, std::move(state.membership), up_to_date));
    auto& membership = processed.membership;
    const auto& changes = processed.changes;

    std::unordered_map<std::string, std::size_t> last_position;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (const auto* upsert = std::get_if<RowUpsert>(&changes[i])) last_position[TRY(row_string_field(upsert->values, "id"))] = i;
        else if (const auto* del = std::get_if<RowDelete>(&changes[i])) last_position[del->id] = i;
    }

    // Without an open outbox mutation of the table no entry can be an echo or wait for a local
    // write; the per-row lookups are then skipped. Nothing of the transaction opens one.
    const bool open_mutations = TRY(sync_sql_query_flag(tx, kOpenMutationsSql, {user, std::string(table.key)}));
    // Without one, the rows are also read and written as a set; with some, only a response of
    // upserts each of its own row (an entry then changes nothing that another reads). The profile
    // rule reads the table's other rows, so profiles stay one by one.
    bool as_set = table.key != "cef_profile";
    if (as_set && open_mutations) {
        std::size_t upserts = 0;
        for (const auto& change : changes) {
            if (std::holds_alternative<RowDelete>(change)) as_set = false;
            if (std::holds_alternative<RowUpsert>(change)) ++upserts;
        }
        if (upserts != last_position.size()) as_set = false;
    }
    std::optional<ShapeRowBatch> batch;
    if (as_set) {
        batch.emplace(tx, user, table);
        std::vector<std::string> ids;
        std::vector<std::pair<std::string, std::string>> named;
        ids.reserve(last_position.size());
        for (const auto& [id, position] : last_position) {
            const auto* upsert = std::get_if<RowUpsert>(&changes[position]);
            if (!upsert) continue;
            ids.push_back(id);
            if (auto client = json_string_value(upsert->values, "last_client_mutation_id")) named.emplace_back(id, *client);
        }
        TRY(batch->load_local_rows(ids));
        if (open_mutations) TRY(batch->load_echoes(named));
    }
    ShapeRowBatch* rows = batch ? &*batch : nullptr;
    ShapeApplyCounts counts;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (const auto* upsert = std::get_if<RowUpsert>(&changes[i])) {
            const auto id = TRY(row_string_field(upsert->values, "id"));
            const auto last_client = json_string_value(upsert->values, "last_client_mutation_id");
            std::optional<EchoMatch> echo;
            if (open_mutations && !(table.key == "usage_event" && !last_client)) {
                if (rows) echo = TRY(rows->echo(id, last_client));
                else echo = TRY(find_waiting_echo_mutations(tx, user, table.key, id, last_client, std::nullopt));
                if (echo && echo->op != "insert" && echo->op != "update") echo.reset();
                if (echo && echo->latest) ++counts.own_echoes;
            }
            if (last_position[id] == i) {
                auto result = TRY(apply_shape_row(tx, user, table, upsert->values, echo, open_mutations, rows));
                if (result == kRowApplied) {
                    ++counts.applied;
                    settle_row(membership, id);
                } else if (result == kRowDeferred) {
                    ++counts.skipped;
                    keep_pending_value(membership, id, upsert->values);
                } else {
                    ++counts.skipped;
                    settle_row(membership, id);
                }
            } else {
                ++counts.skipped;
                if (echo) {
                    TRY(touch_row_as_own_echo(tx, user, table, id, *echo));
                    TRY(mark_mutation_echoed(tx, user, echo->client_mutation_id));
                }
            }
        } else if (const auto* del = std::get_if<RowDelete>(&changes[i])) {
            if (!table.owned_through_context && del->values) {
                auto owner = del->values->find("user_id");
                if (owner != del->values->end() && owner->is_string() && owner->get<std::string>() != user)
                    return fail(std::string(table.key) + " delete user_id mismatch");
            }
            std::optional<EchoMatch> match;
            if (open_mutations)
                match = TRY(find_waiting_echo_mutations(tx, user, table.key, del->id, del->last_client_mutation_id, "delete"));
            if (match && match->latest) ++counts.own_echoes;
            if (last_position[del->id] == i) {
                if (rows) TRY(rows->flush());
                auto result = TRY(apply_remote_delete(tx, user, table, del->id, match));
                if (rows) rows->forget_parents();
                if (result == kDeleteDeleted) {
                    ++counts.deleted;
                    settle_delete(membership, del->id);
                } else if (result == kRowDeferred) {
                    ++counts.skipped;
                    keep_pending_delete(membership, del->id);
                } else {
                    ++counts.skipped;
                    settle_delete(membership, del->id);
                }
            } else {
                ++counts.skipped;
                if (match) {
                    TRY(touch_row_as_own_echo(tx, user, table, del->id, *match));
                    TRY(mark_mutation_echoed(tx, user, match->client_mutation_id));
                }
            }
        }
    }
    if (rows) {
        TRY(rows->flush());
        runs = rows->take_runs();
        if (rows->written() >= kAnalyzeAfterRows) {
            // As the tables' owner: the writer's own ANALYZE would be skipped with a warning.
            if (auto analysed = tx.db_query("SELECT meta.analyze_applied(ARRAY[$1::text::regclass, 'meta.pool_change_log'])",
                                            {Json(std::string(table.table))});
                !analysed)
                return fail(Error::wrap(kSyncExecuteFailed, analysed.error()));
        }
    }
    if (up_to_date && was_snapshot) {
        auto recovered = TRY(apply_shape_deletes(tx, user, table, membership, unmatched_recovery_deletes(membership)));
        counts.deleted += recovered.deleted;
        counts.skipped += recovered.skipped;
    }
    TRY(save_shape_progress(tx, user, table,
                            ShapePosition{response.headers.handle, response.headers.offset, response.headers.cursor},
                            up_to_date, membership, was_snapshot ? std::string("snapshot") : state.status));
    TRY(sync_sql_set_local(tx, kSettingOwnEcho, false));
    if (up_to_date && was_snapshot && TRY(has_stale_waiting_echo(tx, user, table.key))) {
        TRY(update_shape_state_status(tx, user, table.key, "error", std::string(kStaleEchoText)));
        // The stale mutations are closed with the same text (they show as blocked), so that the
        // next read preparation continues instead of failing for every shape at every start.
        TRY(close_stale_waiting_echoes(tx, user, table.key));
        return ShapeApplyOutcome(ShapeRecoveryFailed{kStaleEchoText});
    }
    return ShapeApplyOutcome(ShapeApplied{counts, up_to_date ? ShapeStreamStatus::Live : ShapeStreamStatus::CatchingUp});
}

Result<ShapeApplyResult> apply_steps(DbTransaction& tx, const ShapeApplyRequest& request) {
    TRY(check_sync_user_unchanged(tx, request.user_id));
    auto batch = TRY(db_live_batch_begin(tx, kLiveSourceServerEcho));
    const auto* table = sync_table_definition(request.shape_key);
    if (!table) return fail("unknown sync table " + request.shape_key);

    ShapeApplyOutcome outcome;
    std::vector<PoolChangeRun> runs;
    if (has_control(request.response.messages, "must-refetch")) {
        TRY(update_shape_state_status(tx, request.user_id, table->key, "must_refetch", std::string(kMustRefetchText)));
        outcome = ShapeRefetchRequested{kMustRefetchText};
    } else {
        outcome = TRY(apply_messages(tx, request, *table, runs));
    }

    ShapeApplyResult result{{}, std::move(outcome)};
    auto& committed = result.committed;
    committed.change_set = TRY(db_live_batch_collect(batch, tx, std::move(runs)));
    committed.embeddings = TRY(agent_resource_embedding_detect_dirty(tx, committed.change_set.changed_rows, EmbeddingSkipSet{},
                                                                           &committed.change_set.resource_reads));
    auto state = TRY(tx.db_query_cached(kApplyActiveContextAndConsentSql));
    if (!state.empty()) {
        if (auto it = state[0].find("active_context_id"); it != state[0].end() && it->is_string())
            committed.active_context_id = it->get<std::string>();
        if (auto it = state[0].find("granted"); it != state[0].end() && it->is_boolean())
            committed.consent = it->get<bool>() ? StatisticsConsent::granted : StatisticsConsent::denied;
    }
    committed.profile_changes = TRY(collect_context_profile_changes(tx, committed.change_set.changed_rows));
    return result;
}

} // namespace

Result<ShapeApplyResult> sync_shape_apply_transaction(PgConnection& conn, const ShapeApplyRequest& request) {
    if (!conn.is_open() || conn.is_broken()) return fail(kEngineShuttingDown);
    auto tx = TRY(DbTransaction::begin(conn));
    auto steps = apply_steps(*tx, request);
    if (!steps) {
        if (auto r = tx->rollback(); !r) return fail(r.error());
        return steps;
    }
    TRY(tx->commit());
    return steps;
}

Result<ShapeApplyOutcome> db_worker_sync_shape_apply(DbWorkerSession& session, const ShapeApplyRequest& request) {
    auto applied = sync_shape_apply_transaction(session.connection(), request);
    if (!applied) {
        if (!applied.error().has_mark(kSyncUserChangedMark)) {
            const std::string text = applied.error().render();
            if (auto r = update_shape_state_status(session.executor(), request.user_id, request.shape_key, "error", text); !r)
                db_logger(kWorkerLogTarget)->warn("[db-sync] failed to persist shape apply error after rollback: {}", r.error());
        }
        return fail(applied.error());
    }
    // What follows a committed apply logs its own failure; the apply stands.
    (void)db_worker_after_write(session, std::move(applied->committed),
                                AfterWriteOptions{.mutation = nullptr, .profile_followups = true, .active_context = false});
    if (request.response.messages.size() >= kTrimAfterMessages) session.release_memory_after_request();
    return std::move(applied->outcome);
}

} // namespace merivane::db
