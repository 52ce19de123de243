#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/desktop.hpp"
#include "support/result.hpp"

// The native window of each window of the user interface, and the operations the window group
// uses on it (sizes and positions in physical pixels): the one the framework made with the window,
// or one a test bound to the label. Any thread; changes reach the desktop at once (its messages run
// on the calling thread). The bindings are the window group's.
namespace merivane::window {

class WindowGroup;

using platform::win::Hwnd;

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

bool window_exists(WindowGroup& g, std::string_view label);
Result<Hwnd> window_hwnd(WindowGroup& g, std::string_view label);
// Gives a label a native window made elsewhere (tests); replaces an earlier one.
void bind_native_window(WindowGroup& g, std::string_view label, Hwnd window);
void unbind_native_window(WindowGroup& g, std::string_view label);
// Forgets every binding. For tests.
void reset_native_windows(WindowGroup& g);

Result<bool> window_is_visible(WindowGroup& g, std::string_view label);
Result<bool> window_is_minimized(WindowGroup& g, std::string_view label);
Result<double> window_scale_factor(WindowGroup& g, std::string_view label);
Result<PhysicalPoint> window_inner_position(WindowGroup& g, std::string_view label);
Result<> window_set_size(WindowGroup& g, std::string_view label, std::uint32_t width, std::uint32_t height);
Result<> window_set_position(WindowGroup& g, std::string_view label, std::int32_t x, std::int32_t y);
Result<> window_minimize(WindowGroup& g, std::string_view label);
Result<> window_unminimize(WindowGroup& g, std::string_view label);
Result<> window_show_without_focus(WindowGroup& g, std::string_view label);
// Makes the window the foreground window with the keyboard focus.
Result<> window_set_focus(WindowGroup& g, std::string_view label);

} // namespace merivane::window
