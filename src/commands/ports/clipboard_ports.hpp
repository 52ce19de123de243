#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"
#include "types/error.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::commands::ports {

// The system clipboard as one command sees it.
struct SystemClipboardPort {
    std::function<Result<types::args::ClipboardPayload>()> read;
    std::function<Result<>(const types::args::ClipboardPayload&)> write;
};

// The database as one canvas clipboard command sees it. Each call is one request to the database
// worker; failures carry the whole text.
struct CanvasClipboardDatabasePort {
    std::function<Result<types::CanvasClipboardSnapshot>(std::vector<types::args::CanvasGroupMemberRef>)> snapshot;
    std::function<Result<types::CanvasClipboardPasteReply>(types::CanvasClipboardPasteRequest)> paste;
    std::function<Result<std::optional<std::string>>()> current_owner;
};

// Provided by the clipboard area: the system clipboard of the running application.
struct SystemClipboard {
    static constexpr std::string_view port_name = "SystemClipboard";
    std::function<SystemClipboardPort(const framework::AppHandle& app)> open;
};
MERIVANE_PORT_MEMBERS(SystemClipboard, open)

// Provided by the database area: the canvas clipboard's requests to the running database.
struct CanvasClipboardDatabase {
    static constexpr std::string_view port_name = "CanvasClipboardDatabase";
    std::function<CanvasClipboardDatabasePort(const framework::AppHandle& app)> open;
};
MERIVANE_PORT_MEMBERS(CanvasClipboardDatabase, open)

} // namespace merivane::commands::ports
