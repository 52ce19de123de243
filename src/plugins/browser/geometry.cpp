/*
 * Works out where a browser window belongs on the screen and puts it there. An anchor, given
 * relative to another window's client area, is turned into screen pixels by resolve_anchor; if
 * that fails, the input's own rectangle is used. geometry_place_browser moves the window in pixels
 * and reads its position back, because an accepted move need not have led to the target.
 */
#include "plugins/browser/geometry.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include "support/log.hpp"

namespace merivane::browser {

namespace {

constexpr int kPlacementTries = 3;

// The scale is kept beside the point because the window's size has to be scaled by it too.
struct ResolvedAnchor {
    PixelPoint point;
    double scale = 1.0;
};

// Scales the offset and adds the client origin: at 144 dpi the scale is 1.5, so an offset of 100
// in a window whose origin is at 50 gives 50 + 150 = 200. Any missing piece yields nullopt, and
// the callers fall back.
std::optional<ResolvedAnchor> resolve_anchor(const PlacementInput& input, const PlacementSystem& system) {
    if (!input.anchor || !std::isfinite(input.anchor->x) || !std::isfinite(input.anchor->y)) return std::nullopt;
    const auto window = system.window_for_label(input.anchor->window_label);
    if (!window) return std::nullopt;
    const auto origin = system.client_origin(*window);
    if (!origin) return std::nullopt;
    const auto dpi = system.dpi_for_window(*window);
    if (dpi == 0) return std::nullopt;
    const double scale = dpi / 96.0;
    return ResolvedAnchor{{scaled_to_pixels(origin->x + std::round(input.anchor->x * scale)),
                           scaled_to_pixels(origin->y + std::round(input.anchor->y * scale))},
                          scale};
}

std::string rect_debug(const PixelRect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", r.x, r.y, r.width, r.height);
}

// Only the point is converted from pixels; width and height are passed on unscaled.
engine::Rect bounds_at(PixelPoint point, const PlacementInput& input, const PlacementSystem& system) {
    const auto converted = system.screen_point_from_pixels(point);
    return {converted.x, converted.y, input.rect_width, input.rect_height};
}

} // namespace

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3. NaN gives 0 and values out of range are
// clamped, since converting them directly would be undefined behaviour.
std::int32_t scaled_to_pixels(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

engine::Rect geometry_browser_bounds(const PlacementInput& input, const PlacementSystem& system) {
    if (auto anchor = resolve_anchor(input, system)) return bounds_at(anchor->point, input, system);
    // Warns only if an anchor was given; having none is a normal case.
    if (input.anchor)
        log::warn("[CEF geometry] unresolved parent={} fallback=({},{})", input.anchor->window_label, input.rect_x,
                  input.rect_y);
    return bounds_at({input.rect_x, input.rect_y}, input, system);
}

void geometry_place_browser(engine::Window& window, const PlacementInput& input, const PlacementSystem& system) {
    const auto anchor = resolve_anchor(input, system);
    if (!anchor) {
        window.set_bounds(geometry_browser_bounds(input, system));
        return;
    }
    // The size is scaled like the anchor: a width of 800 at scale 1.5 becomes 1200 pixels.
    const PixelRect target{anchor->point.x, anchor->point.y, scaled_to_pixels(input.rect_width * anchor->scale),
                           scaled_to_pixels(input.rect_height * anchor->scale)};
    const auto handle = window.window_handle();
    const auto read = [&]() -> std::optional<PixelRect> {
        return system.window_rect(window);
    };
    const auto unsettled = [&] { log::warn("[CEF geometry] unsettled hwnd={:#x} target={}", handle, rect_debug(target)); };
    // A window already in place isn't moved at all.
    if (const auto now = read(); now && *now == target) return;
    // Tries again only while the window reads back at another rectangle; a failed move or an
    // unreadable position ends the attempts at once.
    for (int attempt = 0; attempt < kPlacementTries; ++attempt) {
        Result<> moved = system.set_window_pos(window, target);
        if (!moved) {
            log::warn("[CEF geometry] SetWindowPos failed: {}", moved.error().message());
            unsettled();
            return;
        }
        const auto now = read();
        if (!now) {
            unsettled();
            return;
        }
        if (*now == target) return;
    }
    // Reached when the last move also left the window off its target, where it then stays.
    unsettled();
}

} // namespace merivane::browser
