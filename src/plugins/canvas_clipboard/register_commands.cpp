/*
 * Wires the canvas clipboard into the application: install provides the state and the owner port,
 * then register_commands binds the rows to lambdas that run the command functions. Those that need
 * the clipboard or the database open the ports from the call's application handle, before the
 * function takes the state's lock. The function's result is then turned into a CommandResult, with
 * errors passed on unchanged.
 */
#include "plugins/canvas_clipboard/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_rows.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_commands.hpp"
#include "plugins/canvas_clipboard/pending_cut.hpp"

namespace merivane::canvas_clipboard {

namespace {

template <class T>
commands::CommandResult<T> canvas_clipboard_command_result(ClipboardCommandResult<T> r) {
    if (!r) return fail(std::move(r).error());
    // A void result has no value to move out, so the choice is made at compile time and the other
    // branch is discarded.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

} // namespace

// The lambdas copy `ports` because they outlive this call. Its members are dereferenced without a
// test, so both must be set.
void register_commands(commands::CommandRegistry& registry, CanvasClipboardPorts ports) {
    namespace rows = commands::rows;
    using commands::CommandContext;
    using commands::CommandResult;
    using commands::PortedState;
    // The unnamed PortedState fills the place of the row's ClipboardState; the body reaches the
    // clipboard through the port instead.
    registry.add(rows::clipboard_write,
                 [ports](const CommandContext& call, CanvasClipboardState& state, PortedState,
                         types::args::ClipboardPayload payload) -> CommandResult<void> {
                     return canvas_clipboard_command_result(
                         clipboard_write(state, ports.clipboard->open(call.app()), call.app(), payload));
                 });
    // Two unnamed places here, for the row's clipboard and database states in that order.
    registry.add(rows::canvas_clipboard_write,
                 [ports](const CommandContext& call, CanvasClipboardState& state, PortedState, PortedState,
                         types::args::CanvasClipboardWriteArgs args) -> CommandResult<bool> {
                     return canvas_clipboard_command_result(canvas_clipboard_write(
                         state, ports.clipboard->open(call.app()), ports.database->open(call.app()), call.app(), args));
                 });
    registry.add(rows::canvas_pending_cut_get,
                 [ports](const CommandContext& call, CanvasClipboardState& state, PortedState,
                         PortedState) -> CommandResult<types::events::CanvasPendingCutChangedData> {
                     return canvas_clipboard_command_result(canvas_pending_cut_get(
                         state, ports.clipboard->open(call.app()), ports.database->open(call.app()), call.app()));
                 });
    registry.add(rows::canvas_clipboard_paste,
                 [ports](const CommandContext& call, CanvasClipboardState& state, PortedState, PortedState,
                         types::args::CanvasClipboardPasteArgs args) -> CommandResult<types::CanvasClipboardApplyOutcome> {
                     return canvas_clipboard_command_result(canvas_clipboard_paste(
                         state, ports.clipboard->open(call.app()), ports.database->open(call.app()), call.app(), args));
                 });
    registry.add(rows::canvas_clipboard_read,
                 [ports](const CommandContext& call, CanvasClipboardState& state, PortedState,
                         PortedState) -> CommandResult<types::CanvasClipboardRead> {
                     return canvas_clipboard_command_result(canvas_clipboard_read(
                         state, ports.clipboard->open(call.app()), ports.database->open(call.app()), call.app()));
                 });
    // Needs no ports, since cancelling touches just the state. An id that matches no pending cut
    // still answers success.
    registry.add(rows::canvas_pending_cut_cancel,
                 [](const CommandContext& call, CanvasClipboardState& state, std::string operation_id) -> CommandResult<void> {
                     canvas_pending_cut_cancel(state, call.app(), operation_id);
                     return {};
                 });
}

void install(commands::Install& in) {
    // The owner port looks this state up through the application handle; without it a change of
    // user would be dropped silently.
    in.state(canvas_clipboard_state_new());
    in.manage(canvas_clipboard_owner_port());
    register_commands(in.commands(), {.clipboard = in.use<commands::ports::SystemClipboard>(),
                                      .database = in.use<commands::ports::CanvasClipboardDatabase>()});
}

} // namespace merivane::canvas_clipboard
