#pragma once

#include <string_view>

// Five keyboard shortcuts, registered as system-wide hotkeys only while one of the program's
// windows is in front and the main window is not minimised; a trigger goes to the pages as
// "global-shortcut-triggered-event". Hook and re-evaluation on the main thread; registration
// changes run as tasks through the window environment. The flags and the hot-key table are the
// window group's.
namespace merivane::window {

class WindowGroup;

enum class ShortcutAction { SwitchApp, SwitchAppForward, ToggleSearch, ReopenClosedWindow, ToggleWindowMode };
enum class ShortcutKeyState { Pressed, Released };

struct ShortcutRow {
    std::string_view accelerator;
    ShortcutAction action;
    bool pressed;
    bool released;
};

inline constexpr ShortcutRow kShortcutTable[] = {
    {"Control+Tab", ShortcutAction::SwitchApp, true, true},
    {"Control+Shift+Tab", ShortcutAction::SwitchAppForward, true, true},
    {"CommandOrControl+K", ShortcutAction::ToggleSearch, true, false},
    {"CommandOrControl+Shift+T", ShortcutAction::ReopenClosedWindow, true, false},
    {"Alt+Enter", ShortcutAction::ToggleWindowMode, false, true},
};

void shortcuts_install_foreground_hook(WindowGroup& g);
// The folding listener's input: the main window's minimised state changed.
void shortcuts_set_main_window_minimized(WindowGroup& g, bool minimized);
void shortcuts_reevaluate(WindowGroup& g);
void shortcuts_set_active(WindowGroup& g, bool active);
bool shortcuts_active(const WindowGroup& g);
// Back to the start state (flags false, nothing registered). For tests.
void reset_shortcuts(WindowGroup& g);

} // namespace merivane::window
