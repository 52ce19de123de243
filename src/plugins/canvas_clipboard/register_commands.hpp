#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "commands/command_wrapper.hpp"
#include "commands/rows/clipboard_rows.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_commands.hpp"
#include "plugins/canvas_clipboard/pending_cut.hpp"

namespace merivane::canvas_clipboard {

// How the commands reach the system clipboard and the database: the assembly names both state
// types and binds them, so that this area depends on neither.
template <class Db, class Clip>
struct CanvasClipboardBindings {
    std::function<SystemClipboardPort(Clip&)> clipboard;
    std::function<CanvasClipboardDatabasePort(const Db&)> database;
};

template <class T>
commands::CommandResult<T> canvas_clipboard_command_result(ClipboardCommandResult<T> r) {
    if (!r) return std::unexpected(commands::CommandFailure(std::move(r).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// The bodies of the six canvas clipboard commands and of the plain clipboard write.
template <class Db, class Clip>
void register_commands(commands::CommandRegistry& registry, CanvasClipboardBindings<Db, Clip> bind) {
    namespace rows = commands::rows;
    using commands::CommandContext;
    using commands::CommandResult;
    registry.add_state<CanvasClipboardState>("CanvasClipboardState");
    registry.add(rows::clipboard_write,
                 [bind](const CommandContext& call, CanvasClipboardState& state, Clip& clip,
                        types::args::ClipboardPayload payload) -> CommandResult<void> {
                     return canvas_clipboard_command_result(clipboard_write(state, bind.clipboard(clip), call.app(), payload));
                 });
    registry.add(rows::canvas_clipboard_write,
                 [bind](const CommandContext& call, CanvasClipboardState& state, Clip& clip, const Db& db,
                        types::args::CanvasClipboardWriteArgs args) -> CommandResult<bool> {
                     return canvas_clipboard_command_result(
                         canvas_clipboard_write(state, bind.clipboard(clip), bind.database(db), call.app(), args));
                 });
    registry.add(rows::canvas_pending_cut_get,
                 [bind](const CommandContext& call, CanvasClipboardState& state, Clip& clip,
                        const Db& db) -> CommandResult<types::events::CanvasPendingCutChangedData> {
                     return canvas_clipboard_command_result(
                         canvas_pending_cut_get(state, bind.clipboard(clip), bind.database(db), call.app()));
                 });
    registry.add(rows::canvas_clipboard_paste,
                 [bind](const CommandContext& call, CanvasClipboardState& state, Clip& clip, const Db& db,
                        types::args::CanvasClipboardPasteArgs args) -> CommandResult<types::CanvasClipboardApplyOutcome> {
                     return canvas_clipboard_command_result(
                         canvas_clipboard_paste(state, bind.clipboard(clip), bind.database(db), call.app(), args));
                 });
    registry.add(rows::canvas_clipboard_read,
                 [bind](const CommandContext& call, CanvasClipboardState& state, Clip& clip,
                        const Db& db) -> CommandResult<types::CanvasClipboardRead> {
                     return canvas_clipboard_command_result(
                         canvas_clipboard_read(state, bind.clipboard(clip), bind.database(db), call.app()));
                 });
    registry.add(rows::canvas_pending_cut_cancel,
                 [](const CommandContext& call, CanvasClipboardState& state, std::string operation_id) -> CommandResult<void> {
                     canvas_pending_cut_cancel(state, call.app(), operation_id);
                     return {};
                 });
}

} // namespace merivane::canvas_clipboard
