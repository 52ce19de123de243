#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "types/canvas_clipboard_records.hpp"
#include "types/error.hpp"

// What the canvas clipboard's commands call outside their own area, bound per call by the
// assembly to the program's clipboard and database states.
namespace merivane::canvas_clipboard {

struct SystemClipboardPort {
    std::function<std::expected<types::args::ClipboardPayload, types::Error>()> read;
    std::function<std::expected<void, types::Error>(const types::args::ClipboardPayload&)> write;
};

// Each call is one request to the database worker; failures carry the whole text.
struct CanvasClipboardDatabasePort {
    std::function<Result<types::CanvasClipboardSnapshot>(std::vector<types::args::CanvasGroupMemberRef>)> snapshot;
    std::function<Result<types::CanvasClipboardPasteReply>(types::CanvasClipboardPasteRequest)> paste;
    std::function<Result<std::optional<std::string>>()> current_owner;
};

} // namespace merivane::canvas_clipboard
