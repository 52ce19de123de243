#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <optional>
#include <string>

#include "platform/win/desktop.hpp"

namespace merivane::types::args {
struct AttachedWindowBounds;
}

// Attached windows: a window of the user interface owned by another one (no taskbar button,
// kept above it by the z-order manager), shown at bounds given in the parent's client area.
// The commands run on the runtime's threads and do their window work on the main thread through
// the window environment; `on_native_child_created` and `return_foreground_to_owner` serve the
// browser layer's native top-level windows.
namespace merivane::window {

class WindowGroup;
using platform::win::Hwnd;
using AttachResult = Result<>;

struct AttachedPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const AttachedPlacement&) const = default;
};

AttachResult validate_attached_bounds(const types::args::AttachedWindowBounds& bounds);
// Physical placement over a parent whose client area starts at (px, py) with the scale factor.
Result<AttachedPlacement> attached_placement(std::int32_t px, std::int32_t py, double scale,
                                                                 const types::args::AttachedWindowBounds& bounds);

// Owner set or cleared through GWLP_HWNDPARENT; attaching also drops WS_EX_APPWINDOW.
AttachResult set_window_owner(Hwnd window, bool attach, Hwnd owner);

// Never fail towards the page: problems are logged.
void attach_window_to_parent(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer);
void detach_window_from_parent(WindowGroup& g, const std::string& label);
// Wait for the main-thread step and answer its first message.
AttachResult present_attached_window(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer,
                                     const types::args::AttachedWindowBounds& bounds);
AttachResult conceal_attached_window(WindowGroup& g, const std::string& label);

void on_native_child_created(WindowGroup& g, const std::string& label, Hwnd window, const std::string& parent);
// Main thread (the group's, checked): hands the foreground to `window`'s owner when the window, or
// one it owns, has it.
void return_foreground_to_owner(WindowGroup& g, Hwnd window);

} // namespace merivane::window
