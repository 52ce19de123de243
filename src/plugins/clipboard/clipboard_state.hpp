#pragma once

#include <memory>
#include <mutex>

#include "platform/clipboard/clipboard.hpp"

namespace merivane::clipboard {

// The program's one way to the system clipboard: every read and write of the process holds
// `mutex` for its whole platform operation. The context is opened by the first operation and
// kept; `poisoned` is set for good when an operation ended abnormally while holding the lock.
// `system` is the session's clipboard the context is opened on.
struct ClipboardState {
    std::shared_ptr<platform::clipboard::SystemClipboard> system = std::make_shared<platform::clipboard::SystemClipboard>();
    std::mutex mutex;
    std::unique_ptr<platform::clipboard::ClipboardContext> context;
    bool poisoned = false;
};

inline std::shared_ptr<ClipboardState> clipboard_state_new() { return std::make_shared<ClipboardState>(); }

} // namespace merivane::clipboard
