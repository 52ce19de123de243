#pragma once

#include <optional>
#include <string>

// Which of the program's windows the user works in: a foreground hook over every process spawns a
// refresh that reports "window-activity-changed-event" when the active label changes. The last
// reported label is the window group's.
namespace merivane::window {

class WindowGroup;

// The label of the foreground window: none when it is not the program's; `unlabelled` set when it
// is the program's but neither the z-order manager nor the native children know it.
struct ForegroundLabel {
    std::optional<std::string> label;
    bool unlabelled = false;
};
ForegroundLabel foreground_window_label(WindowGroup& g);

// Main thread, once: installs the hook and reports the first state.
void start_window_activity(WindowGroup& g);
// Serialised by the group's lock; emits through the window environment when the label differs
// from the one the group last reported.
void refresh_window_activity(WindowGroup& g);
// The label, or the last reported one for an unlabelled window of the program.
std::optional<std::string> get_active_window_label(WindowGroup& g);

} // namespace merivane::window
