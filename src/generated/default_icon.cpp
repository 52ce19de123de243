#include "generated/default_icon.hpp"

#include <cstdlib>

namespace merivane::generated {

namespace {

// Whether pixel (x, y) lies outside the tile's rounded corners of radius r.
bool outside_corner(int x, int y, int size, int r) {
    const int cx = x < r ? r - 1 : (x >= size - r ? size - r : x);
    const int cy = y < r ? r - 1 : (y >= size - r ? size - r : y);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy > (r - 1) * (r - 1) + r / 2;
}

} // namespace

framework::Icon default_window_icon() {
    constexpr int size = static_cast<int>(default_icon_size);
    constexpr int radius = 6;
    framework::Icon icon;
    icon.width = default_icon_size;
    icon.height = default_icon_size;
    icon.rgba.resize(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            auto* px = &icon.rgba[static_cast<std::size_t>((y * size + x) * 4)];
            if (outside_corner(x, y, size, radius)) {
                px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            const bool band = std::abs(x - y) < 5;
            px[0] = band ? 0x9c : 0x1f;
            px[1] = band ? 0xe3 : 0x7a;
            px[2] = band ? 0xd8 : 0x8c;
            px[3] = 0xff;
        }
    }
    return icon;
}

} // namespace merivane::generated
