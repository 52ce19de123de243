#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/win/desktop.hpp"

// Rounded corners for the program's frameless browser windows: four layered, click-through
// overlays owned by each decorated window, one over each corner. The state is per thread (the
// engine's UI thread); every entry operation contains its own faults and never fails.
namespace merivane::window::decoration {

using platform::win::Hwnd;
using platform::win::Rect;

inline constexpr std::string_view kCornerMaskClass = "CefCornerMask";
inline constexpr std::uint32_t kOverlayExStyle = 0x080800A0; // NOACTIVATE | LAYERED | TOOLWINDOW | TRANSPARENT
inline constexpr std::uint32_t kDwmNcRenderingPolicy = 2, kDwmNcRenderingDisabled = 1;
inline constexpr std::uint32_t kDwmWindowCornerPreference = 33, kDwmCornerDoNotRound = 1;
inline constexpr std::uint32_t kDwmBorderColor = 34, kDwmColorNone = 0xFFFFFFFE;
inline constexpr std::uint32_t kSwpFrameChanged = 0x0020;

void configure_window(Hwnd window);
void show_window(Hwnd window);
void hide_window(Hwnd window);
void sync_window(Hwnd window);
void window_moved(Hwnd window);
void move_loop_entered();
void move_loop_left();
void release_window(Hwnd window);

// Corner size in physical pixels for a DPI (0: 8).
std::int32_t corner_size(std::uint32_t dpi);
// Build 22000 and later; read once from "CurrentBuildNumber" through `build_number` (set before
// the first use; nothing set: the stand-in's 22631).
bool is_windows_11();
void set_build_number_source(std::function<std::optional<std::string>()> source);

// What the sampler (the backdrop) is asked for: a resampling of a window's corners, a redraw at a
// new size. Empty: nothing asked.
void set_backdrop_hooks(std::function<void(Hwnd)> schedule_resample, std::function<void(Hwnd)> redraw);

// Inspection for tests: the overlays of a window (top-left, top-right, bottom-left, bottom-right).
std::optional<std::array<Hwnd, 4>> overlays_of(Hwnd window);
// Forgets this thread's entries (their overlays are destroyed) and the move-loop flag.
void reset_corner_masks();

} // namespace merivane::window::decoration
