#pragma once

// Typed rows of the commands of the system clipboard.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_CLIPBOARD_ROWS(ROW) \
    ROW(clipboard_read, async_command("clipboard_read", state<clipboard::ClipboardState>("state")).returns<types::args::ClipboardPayload>("record ClipboardPayload", Failure::Error).doc(docs::clipboard_read).at(26))
MERIVANE_ROWS(clipboard, MERIVANE_CLIPBOARD_ROWS)
// clang-format on

} // namespace merivane::commands::rows
