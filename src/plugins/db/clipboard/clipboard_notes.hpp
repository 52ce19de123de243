#pragma once

#include <optional>
#include <string>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

// The note operations of the canvas clipboard's transactions. Each runs inside the caller's
// transaction; its failures end that transaction.
namespace merivane::db {

// The note behind `member` with its context, its content and colour in their normal forms; none
// when it is not a live note in a live context of the current owner.
Result<std::optional<types::events::CanvasClipboardSource>> load_clipboard_note_source(
    DbSqlExecutor& tx, const types::args::CanvasGroupMemberRef& member);

// Whether the note still lies in `context_id` with the cut's content, colour and scale (its
// position may have changed).
Result<bool> clipboard_note_source_matches(DbSqlExecutor& tx, const types::args::CanvasGroupMemberRef& member,
                                           const types::events::CanvasClipboardNote& cut,
                                           const std::string& context_id);

// A move takes the live note (same id) to the target context at the placement, out of its group;
// a copy creates a new note under the placement's id through the note creation handler. The
// placement's position must be finite.
Result<> paste_clipboard_note(DbSqlExecutor& tx, const types::events::CanvasClipboardNote& note,
                              const types::args::CanvasClipboardPlacement& placement, const std::string& context_id,
                              bool move);

} // namespace merivane::db
