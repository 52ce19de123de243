#pragma once

#include <vector>

#include "plugins/db/state/db_state.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

// The canvas clipboard's requests to the database worker, as every worker client call makes them:
// sent, waited for, and their outcome recorded in the state.
namespace merivane::db {

Result<types::CanvasClipboardSnapshot> db_canvas_clipboard_snapshot_request(
    const DbState& state, std::vector<types::args::CanvasGroupMemberRef> members);
// Also asks the sync scheduler for a tick when the paste touched synchronised tables.
Result<types::CanvasClipboardPasteReply> db_canvas_clipboard_paste_request(const DbState& state,
                                                                           types::CanvasClipboardPasteRequest request);

} // namespace merivane::db
