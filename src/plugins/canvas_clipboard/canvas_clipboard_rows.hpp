/*
 * Lists six clipboard commands as typed rows that give the command's name, the states and
 * arguments its handler takes, and what it returns. register_commands pairs the rows with lambdas
 * whose parameters follow the same order, so a changed row needs the same change there. Five rows
 * declare Failure::Error; the cancel row declares its outcome separately.
 */
#pragma once

// Typed rows of the commands of the canvas clipboard.

#include "commands/rows/row_types.hpp"

namespace merivane::types::events {
// A declaration is enough to name the type in a row; code that builds or returns the event needs
// the full definition.
struct CanvasPendingCutChangedData;
}

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_CANVAS_CLIPBOARD_ROWS(ROW) \
    ROW(clipboard_write, async_command("clipboard_write", state<canvas_clipboard::CanvasClipboardState>("state"), state<clipboard::ClipboardState>("clipboard"), app_handle("app"), arg::of<types::args::ClipboardPayload>("payload")).returns<void>("null", Failure::Error).at(27)) \
    ROW(canvas_clipboard_write, async_command("canvas_clipboard_write", state<canvas_clipboard::CanvasClipboardState>("state"), state<clipboard::ClipboardState>("clipboard"), state<db::DbState>("db"), app_handle("app"), arg::of<types::args::CanvasClipboardWriteArgs>("args")).returns<bool>("bool", Failure::Error).at(28)) \
    ROW(canvas_pending_cut_get, async_command("canvas_pending_cut_get", state<canvas_clipboard::CanvasClipboardState>("state"), state<clipboard::ClipboardState>("clipboard"), state<db::DbState>("db"), app_handle("app")).returns<types::events::CanvasPendingCutChangedData>("record CanvasPendingCutChangedEvent", Failure::Error).at(29)) \
    ROW(canvas_clipboard_paste, async_command("canvas_clipboard_paste", state<canvas_clipboard::CanvasClipboardState>("state"), state<clipboard::ClipboardState>("clipboard"), state<db::DbState>("db"), app_handle("app"), arg::of<types::args::CanvasClipboardPasteArgs>("args")).returns<types::CanvasClipboardApplyOutcome>("enum CanvasClipboardApplyOutcome", Failure::Error).at(30)) \
    ROW(canvas_clipboard_read, async_command("canvas_clipboard_read", state<canvas_clipboard::CanvasClipboardState>("state"), state<clipboard::ClipboardState>("clipboard"), state<db::DbState>("db"), app_handle("app")).returns<types::CanvasClipboardRead>("record CanvasClipboardRead", Failure::Error).at(31)) \
    ROW(canvas_pending_cut_cancel, async_command("canvas_pending_cut_cancel", state<canvas_clipboard::CanvasClipboardState>("state"), app_handle("app"), arg::of<std::string>("operationId")).returns<void>("null").declares<Outcome<void, types::Error>>().at(32))
// Takes the list macro by name and makes the entries used as rows::clipboard_write and so on. In
// the list, each row but the last ends in a backslash; a missing one would cut the list short.
MERIVANE_ROWS(canvas_clipboard, MERIVANE_CANVAS_CLIPBOARD_ROWS)
// clang-format on

} // namespace merivane::commands::rows
