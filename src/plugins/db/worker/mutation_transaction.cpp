#include "plugins/db/worker/mutation_transaction.hpp"

#include "plugins/db/mutations/changed_context_profile.hpp"
#include "plugins/db/worker/app_state_sql.hpp"
#include "plugins/db/worker/mutation_group.hpp"
#include "plugins/db/worker/reply_release.hpp"

namespace merivane::db {
namespace {

constexpr const char* kConsentSql =
    "SELECT sc.granted AS granted FROM app_state AS a JOIN statistics_consent AS sc "
    "ON sc.user_id IS NOT DISTINCT FROM a.last_authenticated_user_id WHERE a.id = 1";
// The active context and the current user's consent in one read: no app_state row gives no row.
constexpr PgLiteral kActiveContextAndConsentSql =
    "SELECT a.active_context_id::text AS active_context_id, sc.granted AS granted FROM app_state AS a "
    "LEFT JOIN statistics_consent AS sc ON sc.user_id IS NOT DISTINCT FROM a.last_authenticated_user_id "
    "WHERE a.id = 1";

Result<> engine_available(const PgConnection& conn) {
    if (!conn.is_open() || conn.is_broken()) return fail(kEngineShuttingDown);
    return {};
}

std::optional<std::string> active_context_of(const Json& row) {
    auto it = row.find(std::string_view("active_context_id"));
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

StatisticsConsent consent_of(const Json& row) {
    auto it = row.find(std::string_view("granted"));
    if (it == row.end() || !it->is_boolean()) return StatisticsConsent::unknown;
    return it->get<bool>() ? StatisticsConsent::granted : StatisticsConsent::denied;
}

// Ends a failed transaction: the step's error, or ROLLBACK's own when that fails too.
Error rolled_back(DbTransaction& tx, Error step) {
    if (auto r = tx.rollback(); !r) return r.error();
    return step;
}

} // namespace

Result<std::optional<std::string>> query_active_context_id(DbSqlExecutor& tx) {
    auto rows = TRY(tx.db_query_cached(kActiveContextSql));
    if (rows.empty()) return std::optional<std::string>();
    return active_context_of(rows[0]);
}

Result<StatisticsConsent> query_statistics_consent(DbSqlExecutor& tx) {
    auto rows = TRY(tx.db_query_cached(kConsentSql));
    if (rows.empty()) return StatisticsConsent::unknown;
    return consent_of(rows[0]);
}

Result<std::vector<ContextProfileChange>> collect_context_profile_changes(DbSqlExecutor& tx,
                                                                          const std::vector<ChangedRowRef>& changed) {
    std::vector<ContextProfileChange> out;
    for (const auto& row : changed) {
        if (row.table_name != "context") continue;
        auto change = TRY(touched_context_profile(row, tx));
        out.push_back({std::move(change.context_id), std::move(change.profile_id)});
    }
    return out;
}

namespace {

// The handler's first commands carry the batch's take and the read of the active context and
// consent; a handler with more commands than that is followed by one more take.
constexpr std::size_t kTakeCarryingCommands = 4;

// The change set of the entries the takes gave back, in their order. Only the last take's reads of
// the resource rows are kept: a later statement may have changed a row read earlier (its stored
// embedding, say); the others are read again together.
Result<LiveChangeSet> taken_change_set(const LiveBatch& batch, const std::vector<std::vector<Rows>>& runs) {
    if (runs.size() == 1) return db_live_batch_read(batch, runs.front()[0]);
    Rows all;
    for (const auto& run : runs) all.insert(all.end(), run[0].begin(), run[0].end());
    auto out = TRY(db_live_batch_read(batch, all));
    out.resource_reads = TRY(db_live_batch_read(batch, runs.back()[0])).resource_reads;
    return out;
}

// The end of a write whose handler left its last statements (`DbTransaction::take_last`): they, the
// settled take with the read of the active context and consent beside it, and COMMIT in one round
// trip. What the take gave back needs no further statement. A failure of one of the statements
// sets `again`: the transaction is to be rolled back and the write run step by step, which answers
// it with its own step's text; a failing COMMIT has ended the transaction.
Result<MutationTransactionOutcome> ended_with_last(DbTransaction& tx, const LiveBatch& batch, std::vector<PgStep> last,
                                                   const EmbeddingSkipSet& skip, bool& again) {
    const std::size_t take_at = last.size();
    auto held = std::make_shared<PgResultSlot>();
    last.reserve(take_at + DbSqlExecutor::kStepsAfterLast); // the take and COMMIT
    last.push_back(db_live_batch_take_settled_held(batch, kActiveContextAndConsentSql, held));
    auto out = tx.commit_together(std::move(last));
    if (out.error) {
        again = tx.is_open() && out.failed_step != PgPipelineOutcome::kBeforeSteps;
        return fail(std::move(*out.error));
    }
    // The take's result is read where it lies, straight into the change set.
    auto taken = TRY(db_live_batch_read_held(batch, *held, out.rows[take_at]));
    MutationTransactionOutcome outcome{.change_set = std::move(taken.change_set)};
    // No app_state row leaves its columns null, which read as no row does.
    if (taken.beside.is_object()) {
        outcome.active_context_id = active_context_of(taken.beside);
        outcome.consent = consent_of(taken.beside);
    }
    // The settled take let through no entry whose check or profile would need a statement.
    outcome.embeddings = TRY(agent_resource_embedding_detect_dirty(tx, outcome.change_set.changed_rows, skip,
                                                                      &outcome.change_set.resource_reads));
    outcome.profile_changes = TRY(collect_context_profile_changes(tx, outcome.change_set.changed_rows));
    // The statements sent, and the take's result with them, are freed once the write is answered.
    if (auto* scope = DbReplyReleaseScope::open(); scope != nullptr && out.spent) scope->keep(std::move(out.spent));
    return outcome;
}

// The steps between BEGIN (or SAVEPOINT) and COMMIT (or the release). The change-log take and the
// read of the active context and consent travel with the handler's statements, so that a write
// whose last command carried them needs no round trip of its own for them; what runs after it
// (the embedding and profile checks) changes neither. With `again`, the handler's last statements
// may wait for the end of the write (`ended_with_last`).
Result<MutationTransactionOutcome> db_mutation_steps(DbTransaction* tx, const MutationRequest& request,
                                                     const EmbeddingSkipSet& skip, const MutationHandler& handler,
                                                     bool* again = nullptr) {
    auto batch = TRY(db_live_batch_begin(*tx, kLiveSourceLocal));
    // Made when a command first carries them: a write whose statements all wait for its end
    // (`ended_with_last`) needs none.
    const auto take_steps = [&batch] {
        std::vector<PgStep> take;
        take.reserve(2);
        take.push_back(db_live_batch_take(batch));
        take.emplace_back(kActiveContextAndConsentSql, PgParams{}, true);
        return take;
    };
    tx->carry(take_steps, kTakeCarryingCommands);
    if (again != nullptr) tx->allow_last();
    auto handled = handler(*tx, request);
    auto carried = tx->end_carry();
    if (carried.error) return fail(std::move(*carried.error));
    if (!handled && again != nullptr) *again = tx->last_spoiled();
    TRY(std::move(handled));
    if (auto last = tx->take_last(); !last.empty()) return ended_with_last(*tx, batch, std::move(last), skip, *again);
    if (!carried.current) {
        auto taken = tx->db_query_cached_together(carried.steps.empty() ? take_steps() : std::move(carried.steps));
        if (taken.error) return fail(std::move(*taken.error));
        carried.runs.push_back(std::move(taken.rows));
    }
    MutationTransactionOutcome outcome{.change_set = TRY(taken_change_set(batch, carried.runs))};
    if (carried.runs.size() > 1)
        TRY(agent_resource_embedding_read_missing(*tx, outcome.change_set.changed_rows, skip, outcome.change_set.resource_reads));
    if (const auto& state = carried.runs.back()[1]; !state.empty()) {
        outcome.active_context_id = active_context_of(state[0]);
        outcome.consent = consent_of(state[0]);
    }
    outcome.embeddings = TRY(agent_resource_embedding_detect_dirty(*tx, outcome.change_set.changed_rows, skip,
                                                                      &outcome.change_set.resource_reads));
    outcome.profile_changes = TRY(collect_context_profile_changes(*tx, outcome.change_set.changed_rows));
    return outcome;
}

} // namespace

Result<MutationTransactionOutcome> db_mutation_transaction(PgConnection& conn, const MutationRequest& request,
                                                           const EmbeddingSkipSet& skip, const MutationHandler& handler) {
    TRY(engine_available(conn));
    {
        // First with the handler's last statements sent with the end of the write, when it has them.
        bool again = false;
        auto tx = TRY(DbTransaction::begin(conn, PgLiteral("BEGIN"), true));
        auto steps = db_mutation_steps(tx.get(), request, skip, handler, &again);
        if (steps && !tx->is_open()) return steps;
        if (!steps && !tx->is_open()) return steps; // its COMMIT was refused: nothing of it stays
        if (!steps && !again) return fail(rolled_back(*tx, std::move(steps).error()));
        if (steps) {
            TRY(tx->commit()); // a refused COMMIT ends the transaction: nothing of it stays
            return steps;
        }
        TRY(tx->rollback());
    }
    // Step by step: the handler's statements run as they come, each failure with its own text.
    TRY(engine_available(conn));
    auto tx = TRY(DbTransaction::begin(conn, PgLiteral("BEGIN"), true));
    auto steps = db_mutation_steps(tx.get(), request, skip, handler);
    if (!steps) return fail(rolled_back(*tx, std::move(steps).error()));
    TRY(tx->commit());
    return steps;
}

namespace {

// One try of a write in a savepoint of the group (held at the group when `again` is given): its
// outcome; a failure has undone the savepoint, and sets `again` when the write is to run once more
// step by step. A write the group skipped sends nothing more.
Result<MutationTransactionOutcome> db_mutation_savepoint_try(DbMutationGroup& group, PgConnection& conn,
                                                             const MutationRequest& request, const EmbeddingSkipSet& skip,
                                                             const MutationHandler& handler, bool* again) {
    auto name = group.next_savepoint_name();
    auto tx = DbTransaction::savepoint(conn, std::move(name), group.last_savepoint_kept());
    if (!tx) {
        group.poison();
        return fail(std::move(tx).error());
    }
    (*tx)->stage_with(&group);
    auto steps = db_mutation_steps(tx->get(), request, skip, handler, again);
    if (!steps && group.skipped()) {
        (*tx)->abandon();
        return steps;
    }
    if (!steps) {
        // This write alone is undone; the group goes on. Its savepoint's own name: when it was
        // never made, undoing it fails rather than undo an earlier write.
        if (auto r = (*tx)->rollback(); !r) {
            group.poison();
            if (again != nullptr) *again = false;
            return fail(r.error());
        }
        return steps;
    }
    // The release travels with the next statement (the next write's first or the group's
    // COMMIT); should it fail, that statement fails with it and the group does not commit as is.
    // A held write's release went with its statements.
    if ((*tx)->is_open()) (*tx)->commit_with_next();
    return steps;
}

} // namespace

Result<MutationTransactionOutcome> db_mutation_savepoint(DbMutationGroup& group, PgConnection& conn,
                                                         const MutationRequest& request, const EmbeddingSkipSet& skip,
                                                         const MutationHandler& handler) {
    TRY(engine_available(conn));
    TRY(group.transaction());
    // First with the handler's last statements held at the group, to go with the writes after it.
    bool again = false;
    auto steps = db_mutation_savepoint_try(group, conn, request, skip, handler, &again);
    if (steps || !again || group.skipped()) return steps;
    // Step by step, in a savepoint of its own: each failure with its own text.
    TRY(engine_available(conn));
    return db_mutation_savepoint_try(group, conn, request, skip, handler, nullptr);
}

Result<> db_context_usage_record(PgConnection& conn, const std::string& context_id, const UsageEventInserter& insert) {
    TRY(engine_available(conn));
    auto tx = TRY(DbTransaction::begin(conn));
    if (auto r = insert(*tx, context_id); !r) return fail(rolled_back(*tx, std::move(r).error()));
    return tx->commit();
}

} // namespace merivane::db
