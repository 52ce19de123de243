#pragma once

#include <string>

#include "framework/app_handle.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_state.hpp"
#include "plugins/canvas_clipboard/ports.hpp"
#include "support/result.hpp"

// The canvas clipboard's commands. Each holds the state's lock for its whole run and blocks
// while it waits for the lock, the system clipboard and the database worker: call them from the
// blocking pool (asynchronous command bodies run there).
namespace merivane::canvas_clipboard {

template <class T = void>
using ClipboardCommandResult = Result<T>;

inline constexpr std::int32_t kCanvasClipboardDatabaseErrorCode = 702;
inline constexpr std::int32_t kCanvasClipboardStateErrorCode = 703;

// 702 "Canvas clipboard database operation failed: " with the failure and its causes.
Error canvas_clipboard_database_error(const Error& error);
// 703 "Canvas clipboard state is unavailable: " with the failure.
Error canvas_clipboard_state_error(const Error& error);

// Snapshot, write both forms, read back; true when the clipboard holds exactly what was written.
// Any successful write and read-back ends the pending cut; a confirmed cut becomes the new one.
ClipboardCommandResult<bool> canvas_clipboard_write(CanvasClipboardState& state, const SystemClipboardPort& clipboard,
                                                    const CanvasClipboardDatabasePort& db, const framework::AppHandle& app,
                                                    const types::args::CanvasClipboardWriteArgs& args);

// A copy, or with "operationId" the move of the pending cut, when everything the page saw still holds.
ClipboardCommandResult<types::CanvasClipboardApplyOutcome> canvas_clipboard_paste(
    CanvasClipboardState& state, const SystemClipboardPort& clipboard, const CanvasClipboardDatabasePort& db,
    const framework::AppHandle& app, const types::args::CanvasClipboardPasteArgs& args);

// The clipboard's payload and content, the pending cut after its check, and the scope to paste in.
ClipboardCommandResult<types::CanvasClipboardRead> canvas_clipboard_read(CanvasClipboardState& state,
                                                                         const SystemClipboardPort& clipboard,
                                                                         const CanvasClipboardDatabasePort& db,
                                                                         const framework::AppHandle& app);

// The pending cut after its check; without one, answered at once from the state alone.
ClipboardCommandResult<types::events::CanvasPendingCutChangedData> canvas_pending_cut_get(
    CanvasClipboardState& state, const SystemClipboardPort& clipboard, const CanvasClipboardDatabasePort& db,
    const framework::AppHandle& app);

// Drops the pending cut when `operation_id` is its own. Never fails.
void canvas_pending_cut_cancel(CanvasClipboardState& state, const framework::AppHandle& app,
                               const std::string& operation_id);

// A plain write to the system clipboard; success ends the pending cut.
ClipboardCommandResult<void> clipboard_write(CanvasClipboardState& state, const SystemClipboardPort& clipboard,
                                         const framework::AppHandle& app, const types::args::ClipboardPayload& payload);

} // namespace merivane::canvas_clipboard
