#pragma once

#include <cstdint>
#include <string>

// Keyboard focus between the program's windows, showing a window quietly and switching off its
// open and close animations. None fails towards the page; problems are logged.
namespace merivane::window {

class WindowGroup;

inline constexpr std::uint32_t kDwmTransitionsForceDisabled = 3;

void set_window_focus(WindowGroup& g, const std::string& label);
void set_window_focus_inner(WindowGroup& g, const std::string& label);
// The calling webview's focus (each window hosts one webview under its label).
void set_webview_focus(WindowGroup& g, const std::string& label);
void show_window_without_focus(WindowGroup& g, const std::string& label);
void disable_window_transitions(WindowGroup& g, const std::string& label);

} // namespace merivane::window
