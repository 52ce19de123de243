#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace merivane::platform::shell {

// A 32-bit icon bitmap's pixels (blue, green, red, alpha per pixel, as the bitmap stores them) as
// straight RGBA, same count and order. `has_alpha` (the caller's: some pixel has a non-zero alpha
// byte) means the colours are premultiplied and are divided back for 0 < alpha < 255, rounding
// to nearest and capped at 255; without it every pixel becomes opaque with its colours kept.
// A trailing partial pixel is dropped. Pure; any thread.
std::vector<std::uint8_t> icon_pixels_to_rgba(std::span<const std::uint8_t> bgra, bool has_alpha);

} // namespace merivane::platform::shell
