#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/icons.hpp"

// Icon handles as the system keeps them (a colour bitmap and a mask bitmap, each 32-bit
// blue-green-red-alpha rows top to bottom) and their conversion to RGBA pixels.
namespace merivane::platform::drawing {

using Hicon = std::uintptr_t;

inline constexpr std::string_view kGetIconInfoFailed = "GetIconInfo failed";
inline constexpr std::string_view kGetObjectFailed = "GetObjectW failed";
inline constexpr std::string_view kInvalidIconSize = "Invalid icon size: ";
inline constexpr std::string_view kCreateCompatibleDcFailed = "CreateCompatibleDC failed";
inline constexpr std::string_view kGetDibitsFailed = "GetDIBits failed";

namespace stand_in {
struct IconBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> bgra; // 0xAARRGGBB per pixel; fewer pixels than width × height fail GetDIBits
};
} // namespace stand_in

class Gdi;

// The system's icon handles and the bitmaps GetIconInfo hands out for them, modelled: an object
// of its own, made by whoever converts icons, drawing through the `Gdi` it is given (which must
// outlive it). Thread-safe.
class IconBitmaps {
public:
    explicit IconBitmaps(Gdi& gdi) : gdi_(gdi) {}
    IconBitmaps(const IconBitmaps&) = delete;
    IconBitmaps& operator=(const IconBitmaps&) = delete;

    // The icon's pixels as straight RGBA (width and height 1..1024), or the conversion's failure
    // text. The caller keeps the icon; every bitmap and context used on the way is released.
    Result<shell::RgbaImage> to_rgba(Hicon icon);

    // SHGetFileInfoW of a file name with icon flags (SHGFI_ICON | SHGFI_USEFILEATTRIBUTES, plus
    // SHGFI_SMALLICON for the small size): a new icon handle the caller destroys, 0 when the shell
    // gives none. The file need not exist; the name selects the type. The model shell knows the
    // generic executable icon (".exe"): 32 by 32, and 16 by 16 when small.
    Hicon shell_file_info_icon(std::string_view file_name, std::uint32_t flags);

    // Test-facing. SHGetFileInfoW gives no icon from now on (or again).
    void set_file_info_icons_missing(bool missing);
    // Test-facing. A new icon handle; no colour bitmap is a monochrome icon.
    Hicon create_icon(std::optional<stand_in::IconBitmap> color, std::optional<stand_in::IconBitmap> mask);
    void destroy_icon(Hicon icon);
    // Bitmaps of icons that are still selected or not deleted (a leak shows here).
    std::size_t live_icon_bitmaps() const;

private:
    // GetIconInfo: copies of the icon's bitmaps as new handles (0 for a missing one).
    bool get_icon_info(Hicon icon, std::uintptr_t& color, std::uintptr_t& mask);
    std::optional<stand_in::IconBitmap> bitmap_of(std::uintptr_t handle) const;
    void delete_bitmap(std::uintptr_t handle);

    Gdi& gdi_;
    mutable std::mutex mutex_;
    std::map<Hicon, std::pair<std::optional<stand_in::IconBitmap>, std::optional<stand_in::IconBitmap>>> icons_;
    std::map<std::uintptr_t, stand_in::IconBitmap> bitmaps_; // handed out by GetIconInfo, until deleted
    std::uintptr_t next_ = 0x5000;
    bool file_info_icons_missing_ = false;
};

// SHGetFileInfoW flags of the generic executable's large and small icons.
inline constexpr std::uint32_t kShgfiIconLarge = 0x110;
inline constexpr std::uint32_t kShgfiIconSmall = 0x111;

// The reference images of the generic executable icon ("generic.exe", large then small), each
// converted with `to_rgba`; a size that cannot be had or converted is left out. An empty list is
// logged once here: it switches the generic-icon filter off.
std::vector<shell::RgbaImage> load_generic_exe_icons(IconBitmaps& icons);

} // namespace merivane::platform::drawing
