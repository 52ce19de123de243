#include "plugins/clipboard/install.hpp"

#include "commands/ports/clipboard_ports.hpp"
#include "plugins/clipboard/clipboard_state.hpp"
#include "plugins/clipboard/system_clipboard.hpp"

namespace merivane::clipboard {

void install(commands::Install& in) {
    in.state("ClipboardState", clipboard_state_new());
    in.provide(commands::ports::SystemClipboard{.open = [](const framework::AppHandle& app) {
        auto state = app.state<ClipboardState>();
        if (!state) panic("the system clipboard was opened before ClipboardState was managed");
        return commands::ports::SystemClipboardPort{
            .read = [state] { return read_system_clipboard(*state); },
            .write = [state](const types::args::ClipboardPayload& payload) { return write_system_clipboard(*state, payload); }};
    }});
}

} // namespace merivane::clipboard
