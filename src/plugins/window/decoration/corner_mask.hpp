#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/win/desktop.hpp"
#include "plugins/window/decoration/corner_mask_state.hpp"

// Rounded corners for the program's frameless browser windows: four layered, click-through
// overlays owned by each decorated window, one over each corner. The state is the window group's
// `Decoration`, used on the main thread; every entry operation contains its own faults and
// never fails.
namespace merivane::window::decoration {

using platform::win::Hwnd;
using platform::win::Rect;

inline constexpr std::string_view kCornerMaskClass = "CefCornerMask";
inline constexpr std::uint32_t kOverlayExStyle = 0x080800A0; // NOACTIVATE | LAYERED | TOOLWINDOW | TRANSPARENT
inline constexpr std::uint32_t kDwmNcRenderingPolicy = 2, kDwmNcRenderingDisabled = 1;
inline constexpr std::uint32_t kDwmWindowCornerPreference = 33, kDwmCornerDoNotRound = 1;
inline constexpr std::uint32_t kDwmBorderColor = 34, kDwmColorNone = 0xFFFFFFFE;
inline constexpr std::uint32_t kSwpFrameChanged = 0x0020;

void configure_window(Decoration& d, Hwnd window);
void show_window(Decoration& d, Hwnd window);
void hide_window(Decoration& d, Hwnd window);
void sync_window(Decoration& d, Hwnd window);
void window_moved(Decoration& d, Hwnd window);
void move_loop_entered(Decoration& d);
void move_loop_left(Decoration& d);
void release_window(Decoration& d, Hwnd window);

// Corner size in physical pixels for a DPI (0: 8).
std::int32_t corner_size(std::uint32_t dpi);
// Build 22000 and later; read once per decoration from the local machine's "CurrentBuildNumber" (a
// machine that does not hold the value is the stand-in's build 22631), or from a source set before
// the first use.
bool is_windows_11(Decoration& d);
void set_build_number_source(Decoration& d, std::function<std::optional<std::string>()> source);

// Inspection for tests: the overlays of a window (top-left, top-right, bottom-left, bottom-right).
std::optional<std::array<Hwnd, 4>> overlays_of(const Decoration& d, Hwnd window);
// Forgets the entries (their overlays are destroyed) and the move-loop flag.
void reset_corner_masks(Decoration& d);

} // namespace merivane::window::decoration
