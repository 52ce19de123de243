#include "plugins/auth/side_effect_entries.hpp"

#include "plugins/auth/auth_state.hpp"
#include "support/log.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

namespace merivane::auth {

void canvas_clipboard_set_owner_entry(const framework::AppHandle& app, const std::optional<std::string>& user_id) {
    auto port = app.state<types::CanvasClipboardOwnerPort>();
    if (!port) {
        log::debug("[auth] canvas clipboard owner change is not available in this build (owner {})", user_id ? "set" : "none");
        return;
    }
    port->set_owner(app, user_id);
}

} // namespace merivane::auth
