#pragma once

#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/worker/mutation_transaction.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/result.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

// The canvas clipboard's database work: the snapshot of a copy or cut, and the paste, each in a
// transaction of its own on the worker thread.
namespace merivane::db {

// Reads the selected notes (notes only, each visible to the current owner) into a new content
// under a fresh operation id, validated, with their contexts and the current owner.
Result<types::CanvasClipboardSnapshot> canvas_clipboard_snapshot(DbSqlExecutor& tx,
                                                                 const std::vector<types::args::CanvasGroupMemberRef>& members);
// BEGIN; the snapshot; COMMIT. Writes nothing and begins no live batch.
Result<types::CanvasClipboardSnapshot> db_canvas_clipboard_snapshot_transaction(
    PgConnection& conn, const std::vector<types::args::CanvasGroupMemberRef>& members);

// The paste plan: checks the owner, target, placements and (for a move) that every cut note is
// unchanged before anything is written, then moves or copies the notes. "stale" and
// "needsCopyPlan" write nothing.
Result<types::CanvasClipboardApplyOutcome> canvas_clipboard_apply_paste(DbSqlExecutor& tx,
                                                                        const types::CanvasClipboardPasteRequest& request);

struct CanvasClipboardPasteTransactionOutcome {
    types::CanvasClipboardApplyOutcome outcome = types::CanvasClipboardApplyOutcome::Applied;
    MutationTransactionOutcome write;
};
// The paste as a mutation's transaction: a local live batch around the plan, then the same reads
// as after a mutation; any failure rolls everything back.
Result<CanvasClipboardPasteTransactionOutcome> db_canvas_clipboard_paste_transaction(
    PgConnection& conn, const types::CanvasClipboardPasteRequest& request);

// The worker's side of each request: the transaction, and for the paste the follow-up steps of a
// committed write (change events, active context, consent).
Result<types::CanvasClipboardSnapshot> db_worker_canvas_clipboard_snapshot(
    DbWorkerSession& session, const std::vector<types::args::CanvasGroupMemberRef>& members);
Result<types::CanvasClipboardPasteReply> db_worker_canvas_clipboard_paste(DbWorkerSession& session,
                                                                          const types::CanvasClipboardPasteRequest& request);

} // namespace merivane::db
