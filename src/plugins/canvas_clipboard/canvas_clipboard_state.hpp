#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "support/json.hpp"

namespace merivane::canvas_clipboard {

// The canvas clipboard: copied or cut canvas items, behind a one-holder lock. Empty at start.
struct CanvasClipboardState {
    std::mutex mutex;
    std::optional<Json> contents;
    bool pending_cut = false;
};

inline std::shared_ptr<CanvasClipboardState> canvas_clipboard_state_new() {
    return std::make_shared<CanvasClipboardState>();
}

} // namespace merivane::canvas_clipboard
