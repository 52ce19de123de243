/*
 * Runs the clipboard's two jobs on the worker's connection: a snapshot that reads the chosen
 * notes, and a paste that checks its plan and then moves or copies them. Each job has three
 * layers: a worker entry point takes the connection from the session, a wrapper begins and ends
 * the transaction, and an inner function works on the executor it is given. The paste compares the
 * owner, and for a move the source notes, with the database, so a plan that no longer fits is
 * answered with an outcome of its own. Its follow-up steps run after the commit.
 */
#include "plugins/db/clipboard/clipboard_transactions.hpp"

#include <cmath>

#include "plugins/db/clipboard/clipboard_notes.hpp"
#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/mutations/canvas_group_plan.hpp"
#include "plugins/db/worker/after_write.hpp"
#include "plugins/db/worker/embedding_dirty.hpp"
#include "support/json/uuid.hpp"
#include "support/random.hpp"

namespace merivane::db {

namespace {

using types::CanvasClipboardApplyOutcome;
using types::events::CanvasClipboardNote;

constexpr const char* kClipboardOwnerSql = "SELECT last_authenticated_user_id::text AS id FROM app_state WHERE id = 1";
// IS NOT DISTINCT FROM treats two NULLs as equal: with no authenticated user, a context whose
// user_id is NULL still qualifies, where a plain `=` would match nothing.
constexpr const char* kClipboardTargetContextSql =
    "SELECT EXISTS (SELECT 1 FROM context WHERE id = $1::uuid AND deleted = false AND user_id IS NOT DISTINCT FROM "
    "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1)) AS exists";

// Called before BEGIN, so a closed or broken connection is reported as the engine shutting down.
Result<> clipboard_engine_available(const PgConnection& conn) {
    if (!conn.is_open() || conn.is_broken()) return fail(kEngineShuttingDown);
    return {};
}

// The step's error, or ROLLBACK's own when that fails too.
Error clipboard_rolled_back(DbTransaction& tx, Error step) {
    if (auto r = tx.rollback(); !r) return r.error();
    return step;
}

// An empty optional is passed on as a value, not as a failure; the paste compares it with the
// request's owner like any other.
Result<std::optional<std::string>> clipboard_current_owner(DbSqlExecutor& tx) {
    auto owner = tx.db_query_optional_text(kClipboardOwnerSql);
    if (!owner) return fail(Error::wrap("failed to query embedded DB string value", std::move(owner).error()));
    return std::move(*owner);
}

// Needs `i` below the number of entities and a note at that index: the subscript is unchecked, and
// `std::get` throws on another kind.
const CanvasClipboardNote& clipboard_note_at(const types::args::CanvasClipboardContent& content, std::size_t i) {
    return std::get<CanvasClipboardNote>(content.entities[i]);
}

} // namespace

Result<types::CanvasClipboardSnapshot> canvas_clipboard_snapshot(DbSqlExecutor& tx,
                                                                 const std::vector<types::args::CanvasGroupMemberRef>& members) {
    types::CanvasClipboardSnapshot snapshot;
    for (const auto& member : members) {
        // One unsupported or unavailable member fails the whole snapshot, so a partial selection
        // is not returned.
        if (member.kind != types::CanvasGroupMemberKind::Note) return fail("unsupported clipboard kind");
        auto source = TRY(load_clipboard_note_source(tx, member));
        if (!source) return fail("clipboard source is unavailable");
        // Both lists grow together and `roots` takes the members in the same order, so one index
        // means the same note in all three. The paste relies on this.
        snapshot.content.entities.push_back(std::move(source->entity));
        snapshot.source_context_ids.push_back(std::move(source->context_id));
    }
    snapshot.content.app = std::string(types::kCanvasClipboardApp);
    snapshot.content.operation_id = random::uuid_v4();
    snapshot.content.roots = members;
    TRY(types::canvas_clipboard_validate_content(snapshot.content));
    snapshot.owner_id = TRY(clipboard_current_owner(tx));
    return snapshot;
}

Result<types::CanvasClipboardSnapshot> db_canvas_clipboard_snapshot_transaction(
    PgConnection& conn, const std::vector<types::args::CanvasGroupMemberRef>& members) {
    TRY(clipboard_engine_available(conn));
    auto tx = TRY(DbTransaction::begin(conn));
    auto snapshot = canvas_clipboard_snapshot(*tx, members);
    if (!snapshot) return fail(clipboard_rolled_back(*tx, std::move(snapshot).error()));
    TRY(tx->commit());
    return snapshot;
}

Result<CanvasClipboardApplyOutcome> canvas_clipboard_apply_paste(DbSqlExecutor& tx,
                                                                 const types::CanvasClipboardPasteRequest& request) {
    const auto& content = request.content;
    TRY(types::canvas_clipboard_validate_content(content));
    // Comes before the target check, which also depends on the current owner: after a change of
    // account the answer is Stale, not an unavailable target.
    if (TRY(clipboard_current_owner(tx)) != request.owner_id) return CanvasClipboardApplyOutcome::Stale;
    if (!TRY(tx.db_query_bool(kClipboardTargetContextSql, {request.context_id})))
        return fail("target context is unavailable");
    const std::size_t n = content.entities.size();
    if (request.placements.size() != n) return fail("incomplete clipboard plan");
    // The presence of source contexts is what marks a move; without them the request is a copy.
    const bool move = request.source_context_ids.has_value();
    if (move && request.source_context_ids->size() != n) return fail("incomplete source plan");

    for (std::size_t i = 0; i < n; ++i) {
        const auto& placement = request.placements[i];
        TRY(wire::Uuid::parse(placement.id));
        bool repeated = false;
        // Compares with earlier placements only, so the second use of an id is the one refused:
        // for ids a, b, a the loop fails at index 2, where `j` = 0 matches.
        for (std::size_t j = 0; j < i; ++j) repeated = repeated || request.placements[j].id == placement.id;
        // Placements must follow the order of the roots: for roots a, b a plan listing b first
        // fails at index 0.
        if (placement.entity_id != content.roots[i].id || repeated) return fail("invalid clipboard placement identity");
        // Each new id is checked against every root, not just its own, so a copy of note a cannot
        // take the id of note b either.
        if (!move)
            for (const auto& root : content.roots)
                if (root.id == placement.id) return fail("copies must have new ids");
        // Refuses NaN and both infinities before they can reach the position columns.
        if (!std::isfinite(placement.position.x) || !std::isfinite(placement.position.y))
            return fail("invalid clipboard placement");
        if (move) {
            if (placement.id != content.roots[i].id) return fail("move must preserve ids");
            // A note that was deleted, edited or taken to another context ends the paste with an
            // outcome, not an error, so the caller can tell it from a malformed plan.
            if (!TRY(clipboard_note_source_matches(tx, content.roots[i], clipboard_note_at(content, i),
                                                   (*request.source_context_ids)[i])))
                return CanvasClipboardApplyOutcome::NeedsCopyPlan;
        }
    }
    // Must precede the first UPDATE, which sets group_id to NULL and so erases the notes' links to
    // their groups. Copies leave the source notes where they are and skip this.
    if (move) TRY(canvas_group_plan_fallout(tx, content.roots, std::nullopt));
    for (std::size_t i = 0; i < n; ++i)
        TRY(paste_clipboard_note(tx, clipboard_note_at(content, i), request.placements[i], request.context_id, move));
    return CanvasClipboardApplyOutcome::Applied;
}

Result<CanvasClipboardPasteTransactionOutcome> db_canvas_clipboard_paste_transaction(
    PgConnection& conn, const types::CanvasClipboardPasteRequest& request) {
    TRY(clipboard_engine_available(conn));
    auto tx = TRY(DbTransaction::begin(conn));
    // Inside the lambda a failing TRY returns into `steps` instead of leaving the function, so
    // every failure after BEGIN reaches the one rollback below.
    auto steps = [&]() -> Result<CanvasClipboardPasteTransactionOutcome> {
        CanvasClipboardPasteTransactionOutcome out;
        auto batch = TRY(db_live_batch_begin(*tx, kLiveSourceLocal));
        out.outcome = TRY(canvas_clipboard_apply_paste(*tx, request));
        // The change set has to be filled first: the embedding and profile steps below both work
        // from its changed rows.
        out.write.change_set = TRY(db_live_batch_collect(batch, *tx));
        out.write.embeddings = TRY(agent_resource_embedding_detect_dirty(*tx, out.write.change_set.changed_rows, EmbeddingSkipSet{},
                                                                         &out.write.change_set.resource_reads));
        out.write.active_context_id = TRY(query_active_context_id(*tx));
        out.write.profile_changes = TRY(collect_context_profile_changes(*tx, out.write.change_set.changed_rows));
        out.write.consent = TRY(query_statistics_consent(*tx));
        return out;
    }();
    if (!steps) return fail(clipboard_rolled_back(*tx, std::move(steps).error()));
    // Stale and NeedsCopyPlan are values, not errors, so they are committed too, with no note
    // written.
    TRY(tx->commit());
    return steps;
}

Result<types::CanvasClipboardSnapshot> db_worker_canvas_clipboard_snapshot(
    DbWorkerSession& session, const std::vector<types::args::CanvasGroupMemberRef>& members) {
    return db_canvas_clipboard_snapshot_transaction(session.connection(), members);
}

Result<types::CanvasClipboardPasteReply> db_worker_canvas_clipboard_paste(DbWorkerSession& session,
                                                                          const types::CanvasClipboardPasteRequest& request) {
    auto committed = TRY(db_canvas_clipboard_paste_transaction(session.connection(), request));
    const auto outcome = committed.outcome;
    // Reached only after a successful commit, so a rolled-back paste has no follow-up. The
    // returned flag travels in the reply, where the requesting side decides on a sync tick.
    const bool touched = db_worker_after_write(session, std::move(committed.write), AfterWriteOptions{});
    return types::CanvasClipboardPasteReply{outcome, touched};
}

} // namespace merivane::db
