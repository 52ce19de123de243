#pragma once

#include "platform/win/desktop.hpp"

// Keeps the keyboard focus off the bare main window: when the main window gets the focus, it is
// passed on to the child that had it at the last deactivation, or else to the first visible,
// enabled child. Also keeps Alt alone from opening the window menu. Main thread only.
namespace merivane::window {

void install_focus_restore(platform::win::Hwnd main);
void restore_focus(platform::win::Hwnd root);
// The child remembered at the last deactivation (0 when none).
platform::win::Hwnd focus_restore_saved_child();

} // namespace merivane::window
