#pragma once

#include <optional>
#include <string>

#include "types/events/window_activity.hpp"

// Which of the program's windows the user works in: a foreground hook over every process spawns a
// refresh that reports "window-activity-changed-event" when the active label changes.
namespace merivane::window {

// The label of the foreground window: none when it is not the program's; `unlabelled` set when it
// is the program's but neither the z-order manager nor the native children know it.
struct ForegroundLabel {
    std::optional<std::string> label;
    bool unlabelled = false;
};
ForegroundLabel foreground_window_label();

// Main thread, once: installs the hook and reports the first state.
void start_window_activity();
// Serialised by its own lock; emits through the window environment when the label differs from
// the one `slot` holds (the process-wide slot by default).
void refresh_window_activity();
void refresh_window_activity(types::events::ActiveWindowLabelSlot& slot);
// The label, or the last reported one for an unlabelled window of the program.
std::optional<std::string> get_active_window_label();
std::optional<std::string> get_active_window_label(const types::events::ActiveWindowLabelSlot& slot);

} // namespace merivane::window
