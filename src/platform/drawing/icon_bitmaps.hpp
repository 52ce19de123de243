#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/icons.hpp"

// Icon handles as the system keeps them (a colour bitmap and a mask bitmap, each 32-bit
// blue-green-red-alpha rows top to bottom) and their conversion to RGBA pixels. Thread-safe.
namespace merivane::platform::drawing {

using Hicon = std::uintptr_t;

inline constexpr std::string_view kGetIconInfoFailed = "GetIconInfo failed";
inline constexpr std::string_view kGetObjectFailed = "GetObjectW failed";
inline constexpr std::string_view kInvalidIconSize = "Invalid icon size: ";
inline constexpr std::string_view kCreateCompatibleDcFailed = "CreateCompatibleDC failed";
inline constexpr std::string_view kGetDibitsFailed = "GetDIBits failed";

// The icon's pixels as straight RGBA (width and height 1..1024), or the conversion's failure text.
// The caller keeps the icon; every bitmap and context used on the way is released.
std::expected<shell::RgbaImage, std::string> hicon_to_rgba(Hicon icon);

namespace stand_in {
struct IconBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> bgra; // 0xAARRGGBB per pixel; fewer pixels than width × height fail GetDIBits
};
// A new icon handle; no colour bitmap is a monochrome icon.
Hicon create_icon(std::optional<IconBitmap> color, std::optional<IconBitmap> mask);
void destroy_icon(Hicon icon);
// Bitmaps of icons that are still selected or not deleted (a leak shows here).
std::size_t live_icon_bitmaps();
} // namespace stand_in

} // namespace merivane::platform::drawing
