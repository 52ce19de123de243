#pragma once

// Typed rows of the commands of the system clipboard.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto clipboard_read = async_command("clipboard_read", state<clipboard::ClipboardState>("state")).returns<types::args::ClipboardPayload>("record ClipboardPayload", Failure::Error).doc(docs::clipboard_read).at(26);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_clipboard_row(F&& f) {
    f(clipboard_read);
}

} // namespace merivane::commands::rows
