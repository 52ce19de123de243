#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/win/desktop.hpp"

// The corner masks' per-thread bookkeeping, shared by the overlays and the backdrop. Internal to
// the decoration.
namespace merivane::window::decoration::detail {

using platform::win::Hwnd;
using platform::win::Rect;

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct DrawnCorner {
    std::int32_t size = 0;
    Rgb color;
    bool operator==(const DrawnCorner&) const = default;
};

struct CornerMaskEntry {
    std::array<Hwnd, 4> overlays{};
    std::optional<Rect> rect;
    std::int32_t size = 0;
    std::array<std::optional<Rgb>, 4> colors{};
    std::array<std::optional<DrawnCorner>, 4> drawn{};
    bool visible = false;
    bool placed = false;
    bool resample_pending = false;
    std::uint8_t resample_attempts = 0;
};

// This thread's entries and move-loop flag.
std::map<Hwnd, CornerMaskEntry>& corner_masks();
bool& in_move_loop();
std::optional<Rect> window_rect(Hwnd window);

// Runs `work`, containing any fault: logged as "window_decoration: panic in <operation>".
void decoration_guard(std::string_view operation, const std::function<void()>& work);

} // namespace merivane::window::decoration::detail
