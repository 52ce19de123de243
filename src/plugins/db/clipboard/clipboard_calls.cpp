/*
 * Turns each canvas clipboard request into a job that `db_state_call` hands to the database worker
 * under the request's kind. The job owns its arguments and leaves the work to the clipboard
 * transactions. A snapshot's reply goes straight back, while a paste's reply is first inspected
 * for a sync follow-up.
 */
#include "plugins/db/clipboard/clipboard_calls.hpp"

#include "plugins/db/clipboard/clipboard_transactions.hpp"

namespace merivane::db {

Result<types::CanvasClipboardSnapshot> db_canvas_clipboard_snapshot_request(
    const DbState& state, std::vector<types::args::CanvasGroupMemberRef> members) {
    return db_state_call<types::CanvasClipboardSnapshot>(
        state, DbWorkerRequestKind::canvas_clipboard_snapshot,
        [members = std::move(members)](DbWorkerSession& session) {
            return db_worker_canvas_clipboard_snapshot(session, members);
        });
}

Result<types::CanvasClipboardPasteReply> db_canvas_clipboard_paste_request(const DbState& state,
                                                                           types::CanvasClipboardPasteRequest request) {
    auto reply = TRY(db_state_call<types::CanvasClipboardPasteReply>(
        state, DbWorkerRequestKind::canvas_clipboard_paste,
        [request = std::move(request)](DbWorkerSession& session) { return db_worker_canvas_clipboard_paste(session, request); }));
    // TRY has already returned any failure, so a tick is requested only for a paste the worker
    // answered.
    if (reply.touched_synced_tables) db_sync_request_tick(state);
    return reply;
}

} // namespace merivane::db
