#pragma once

#include <mutex>
#include <optional>
#include <string>

// The label of the program's last reported active window, shared by the window-activity tracking
// (which stores and reports changes) and `get_active_window_label` (which reads it); the window
// group holds one.
namespace merivane::types::events {

// Three states: not yet reported, no active window of the program, or a window's label. The
// first store after creation always counts as a change, even of "no active window", so the
// tracking reports the state it finds at start. Any thread.
class ActiveWindowLabelSlot {
public:
    // Stores `label`; true when it differs from the stored state (always true the first time).
    bool store(std::optional<std::string> label);
    // The stored label; none while nothing was reported or no window of the program is active.
    std::optional<std::string> current() const;
    bool reported() const;

private:
    mutable std::mutex mutex_;
    bool reported_ = false;
    std::optional<std::string> label_;
};

} // namespace merivane::types::events
