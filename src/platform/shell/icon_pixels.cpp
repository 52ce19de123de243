/*
 * Reorders icon pixels from blue-first to red-first and undoes alpha premultiplication where the
 * caller says there is any.
 */
#include "platform/shell/icon_pixels.hpp"

#include <algorithm>

namespace merivane::platform::shell {
namespace {

// Adding half of alpha before dividing rounds to nearest: channel 64 at alpha 128 gives (16320 +
// 64) / 128 = 128. Alpha 0 must return early, as it would divide by zero. A channel above its
// alpha, such as 200 at 100, gives 510 and is capped.
std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
    if (alpha == 0 || alpha == 255) return channel;
    const unsigned value = (unsigned{channel} * 255u + alpha / 2u) / alpha;
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

} // namespace

std::vector<std::uint8_t> icon_pixels_to_rgba(std::span<const std::uint8_t> bgra, bool has_alpha) {
    const std::size_t count = bgra.size() / 4;
    std::vector<std::uint8_t> rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = bgra.data() + i * 4;
        std::uint8_t* out = rgba.data() + i * 4;
        const std::uint8_t alpha = has_alpha ? in[3] : 255;
        out[0] = has_alpha ? unpremultiply(in[2], alpha) : in[2];
        out[1] = has_alpha ? unpremultiply(in[1], alpha) : in[1];
        out[2] = has_alpha ? unpremultiply(in[0], alpha) : in[0];
        out[3] = alpha;
    }
    return rgba;
}

} // namespace merivane::platform::shell
