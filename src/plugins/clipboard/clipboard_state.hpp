#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace merivane::clipboard {

// The program's view of the system clipboard; shared and empty at start.
struct ClipboardState {
    std::mutex mutex;
    std::optional<std::string> last_written;
};

inline std::shared_ptr<ClipboardState> clipboard_state_new() { return std::make_shared<ClipboardState>(); }

} // namespace merivane::clipboard
