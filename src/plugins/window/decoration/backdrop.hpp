#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "plugins/window/decoration/corner_mask_state.hpp"

// The colour behind each rounded corner: a sampler thread ("corner-mask-sampler") reads two
// one-pixel columns of the screen just outside the window's edges; the main thread (the entry
// operations', checked by the posted steps) stores the colours and paints the four corner bitmaps
// into the layered overlays. Screen pixels leave the
// sampler only as four colours; they are never logged or sent.
namespace merivane::window::decoration {

using detail::Hwnd;
using detail::Rect;
using detail::Rgb;
using Colors = std::array<std::optional<Rgb>, 4>;

inline constexpr Rgb kBackdropDefault{237, 241, 245};
inline constexpr std::chrono::milliseconds kResampleDelay{120};
inline constexpr int kResampleAttempts = 3;

// How the main thread is reached: at once, and after a delay (false: refused). Unset: tasks run in
// place and delayed posts are refused.
void set_main_poster(Decoration& d, std::function<void(std::move_only_function<void()>)> post,
                   std::function<bool(std::chrono::milliseconds, std::move_only_function<void()>)> post_delayed);

void schedule_resample(Decoration& d, Hwnd window, bool reset);
void backdrop_run(Decoration& d, Hwnd window);
void backdrop_apply(Decoration& d, Hwnd window, const Rect& sampled, const Colors& colors);
void backdrop_redraw(Decoration& d, Hwnd window);

struct SampleGeometry {
    std::int32_t gap = 0;
    std::int32_t inset = 0;
    std::uint32_t count = 0;
    bool operator==(const SampleGeometry&) const = default;
};
SampleGeometry sample_geometry(float scale);
// The median of the light pixels (0x00RRGGBB) among the first 32.
std::optional<Rgb> median_light_color(std::span<const std::uint32_t> pixels);
// Sampler thread: {left top, right top, left bottom, right bottom}.
Colors sample_corner_colors(platform::drawing::Gdi& gdi, const Rect& rect, float scale);
void rasterize_corner(std::uint32_t* pixels, std::size_t count, int corner, std::int32_t size, Rgb color);

// Queues a sample; `reply` runs on the sampler thread, which the first request starts.
void request_sample(Decoration& d, const Rect& rect, float scale, std::move_only_function<void(Colors)> reply);
// Ends the sampler thread and joins it; requests not yet sampled are dropped unanswered. A later
// request starts the thread again. Never called from a reply.
void stop_backdrop_sampler(Decoration& d);

// The default colour back to the start one and the bitmap cache emptied. For tests.
void reset_backdrop(Decoration& d);
Rgb backdrop_default_color(const Decoration& d);

} // namespace merivane::window::decoration
