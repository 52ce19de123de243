#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/ports/port_members.hpp"
#include "platform/engine/engine.hpp"
#include "support/result.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_command_records.hpp"

// Placement of a tab's top-level window: at its anchor (a point in a window of the user
// interface, in that window's logical pixels) scaled by the anchor window's DPI, or through the
// engine at its fallback position. Main thread (the engine's windows check it).
namespace merivane::browser {

namespace engine = platform::engine;

// SetWindowPos's SWP_NOZORDER | SWP_NOACTIVATE.
inline constexpr std::uint32_t kSwpNoZorderNoActivate = 20;

// Physical pixels.
struct PixelRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
struct PixelPoint {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// The system calls placement makes, every member set. A call that cannot answers so: no window for
// the label, no client origin, DPI 0, no window rectangle, a failed move.
struct PlacementSystem {
    static constexpr std::string_view host_name = "PlacementSystem";
    std::function<std::optional<std::uint64_t>(const std::string& label)> window_for_label; // the z-order registry
    std::function<std::optional<PixelPoint>(std::uint64_t window)> client_origin;             // ClientToScreen (0, 0)
    std::function<std::uint32_t(std::uint64_t window)> dpi_for_window;                        // GetDpiForWindow
    // GetWindowRect and SetWindowPos (no z-order change, no activation) of a tab's window.
    std::function<std::optional<PixelRect>(engine::Window& window)> window_rect;
    std::function<Result<>(engine::Window& window, PixelRect target)> set_window_pos;
    // Screen pixels to the engine's screen coordinates.
    std::function<PixelPoint(PixelPoint pixels)> screen_point_from_pixels;
};
MERIVANE_PORT_MEMBERS(PlacementSystem, window_for_label, client_origin, dpi_for_window, window_rect, set_window_pos,
                      screen_point_from_pixels)

struct PlacementInput {
    std::optional<types::args::BrowserPositionAnchor> anchor;
    std::int32_t rect_x = 0, rect_y = 0;         // the fallback position, screen pixels
    std::int32_t rect_width = 0, rect_height = 0; // logical pixels
};

// Rounded to nearest and saturated to 32 bits; not a number gives 0.
std::int32_t scaled_to_pixels(double value);

// Moves the window to its place; problems end in a warning and, without a resolved anchor, in the
// engine's own placement.
void geometry_place_browser(engine::Window& window, const PlacementInput& input, const PlacementSystem& system);
// The engine-coordinate bounds of a new tab window.
engine::Rect geometry_browser_bounds(const PlacementInput& input, const PlacementSystem& system);

} // namespace merivane::browser
