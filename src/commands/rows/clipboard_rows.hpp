#pragma once

// Typed rows of the commands of the clipboard and the canvas clipboard.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto clipboard_read = async_command("clipboard_read", state("ClipboardState", "state")).returns<types::args::ClipboardPayload>("record ClipboardPayload", Failure::Error);
inline constexpr auto clipboard_write = async_command("clipboard_write", state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), app_handle("app"), arg<types::args::ClipboardPayload>("payload")).returns<void>("null", Failure::Error);
inline constexpr auto canvas_clipboard_write = async_command("canvas_clipboard_write", state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app_handle("app"), arg<types::args::CanvasClipboardWriteArgs>("args")).returns<bool>("bool", Failure::Error);
inline constexpr auto canvas_pending_cut_get = async_command("canvas_pending_cut_get", state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app_handle("app")).returns<types::events::CanvasPendingCutChangedEvent>("record CanvasPendingCutChangedEvent", Failure::Error);
inline constexpr auto canvas_clipboard_paste = async_command("canvas_clipboard_paste", state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app_handle("app"), arg<types::args::CanvasClipboardPasteArgs>("args")).returns<types::CanvasClipboardApplyOutcome>("enum CanvasClipboardApplyOutcome", Failure::Error);
inline constexpr auto canvas_clipboard_read = async_command("canvas_clipboard_read", state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app_handle("app")).returns<types::CanvasClipboardRead>("record CanvasClipboardRead", Failure::Error);
inline constexpr auto canvas_pending_cut_cancel = async_command("canvas_pending_cut_cancel", state("CanvasClipboardState", "state"), app_handle("app"), arg<std::string>("operationId")).returns<void>("null");
// clang-format on

} // namespace merivane::commands::rows
