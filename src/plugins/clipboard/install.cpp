/*
 * Sets up one ClipboardState and two ways to it: the clipboard_read command and the
 * SystemClipboard port. Both end in read_system_clipboard or write_system_clipboard, which take
 * that state's mutex, so a command and a port user wait for each other.
 */
#include "plugins/clipboard/install.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/install.hpp"
#include "commands/ports/clipboard_ports.hpp"
#include "plugins/clipboard/clipboard_rows.hpp"
#include "plugins/clipboard/clipboard_state.hpp"
#include "plugins/clipboard/system_clipboard.hpp"

namespace merivane::clipboard {

void install(commands::Install& in) {
    in.state(clipboard_state_new());
    in.commands().add(commands::rows::clipboard_read,
                      [](const commands::CommandContext&, ClipboardState& state) -> commands::CommandResult<ClipboardPayload> {
                          auto payload = read_system_clipboard(state);
                          if (!payload) return std::unexpected(std::move(payload.error()));
                          return std::move(*payload);
                      });
    in.provide(commands::ports::SystemClipboard{.open = [](const framework::AppHandle& app) {
        // The state is looked up when the port is opened, not at install; both closures then keep
        // the handle, so they share one context and one lock.
        auto state = app.state<ClipboardState>();
        if (!state) panic("the system clipboard was opened before ClipboardState was managed");
        return commands::ports::SystemClipboardPort{
            .read = [state] { return read_system_clipboard(*state); },
            .write = [state](const types::args::ClipboardPayload& payload) { return write_system_clipboard(*state, payload); }};
    }});
}

} // namespace merivane::clipboard
