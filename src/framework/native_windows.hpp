#pragma once

#include <cstdint>
#include <string_view>

#include "framework/config.hpp"
#include "platform/win/desktop.hpp"
#include "support/result.hpp"

namespace merivane::framework {

class AppHandle;
class CommandInvocation;

// The native side of the windows: each window of the application owns a model window of the
// desktop (`platform/win`), made with its record and destroyed when it closes. Positions and sizes
// here are physical pixels; the scale is the DPI of the window's monitor over 96. The windows are
// frameless, so the inner and outer rectangles are one. Any thread: the desktop is thread-safe and
// sends its messages on the calling thread.

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// Fails for an unknown label and for a window whose model window is gone.
Result<platform::win::Hwnd> native_window(const AppHandle& app, std::string_view label);
Result<bool> window_minimized(const AppHandle& app, std::string_view label);
Result<bool> window_maximized(const AppHandle& app, std::string_view label);
Result<bool> window_visible(const AppHandle& app, std::string_view label);
Result<double> window_scale_factor(const AppHandle& app, std::string_view label);
Result<PhysicalPosition> window_inner_position(const AppHandle& app, std::string_view label);
Result<PhysicalSize> window_inner_size(const AppHandle& app, std::string_view label);
Result<> minimize_window(const AppHandle& app, std::string_view label);
// Brings a minimised window back; nothing for one that is not minimised.
Result<> unminimize_window(const AppHandle& app, std::string_view label);
Result<> maximize_window(const AppHandle& app, std::string_view label);
// Brings a maximised window back to its normal rectangle; nothing otherwise.
Result<> unmaximize_window(const AppHandle& app, std::string_view label);
Result<> set_window_position(const AppHandle& app, std::string_view label, PhysicalPosition position);
// Also keeps the record's logical size in step.
Result<> set_window_physical_size(const AppHandle& app, std::string_view label, PhysicalSize size);
// Shows the window without making it the foreground window.
Result<> show_window_inactive(const AppHandle& app, std::string_view label);

// For the application core: the model window of a new window (0 when the desktop refused it), at
// the configured place or at the default origin, sized by the scale; visible as configured, and the
// foreground window when it is also to be focused.
platform::win::Hwnd make_native_window(const WindowConfig& config);
// Makes the window cover its monitor; returns the rectangle it had.
platform::win::Rect cover_monitor(platform::win::Hwnd window);
Result<> restore_from_cover(platform::win::Hwnd window, platform::win::Rect rect);

// Serves the calls "plugin:window|…" and "plugin:webview|create_webview_window" the access list
// admitted; returns false for any other command. The window work runs on the main thread.
bool serve_window_plugin_command(CommandInvocation& invocation);

} // namespace merivane::framework
