/*
 * Keeps icons and the bitmaps copied from them in two maps keyed by numeric handles, and turns an
 * icon into RGBA pixels. In to_rgba, get_icon_info registers copies of the icon's bitmaps,
 * bitmap_of reads them back by handle, read_bitmap_bits unpacks them, and the copies are deleted
 * on the way out. The maps, the handle counter and the missing-icons switch share one mutex. It is
 * not recursive, so a method must let go of it before calling another that locks it.
 */
#include "platform/drawing/icon_bitmaps.hpp"

#include <algorithm>

#include "platform/drawing/gdi.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::drawing {

namespace {

// GetDIBits as 32-bit top-down rows: all `height` lines or nothing.
std::optional<std::vector<std::uint8_t>> read_bitmap_bits(const stand_in::IconBitmap& bitmap, std::int32_t width,
                                                          std::int32_t height) {
    // Tested before the casts below, which would turn a negative size into a huge count. A zero
    // size passes and gives an empty vector.
    if (width < 0 || height < 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (bitmap.width != width || bitmap.height != height || bitmap.bgra.size() < count) return std::nullopt;
    std::vector<std::uint8_t> bytes(count * 4, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // 0xFF3060C0 is stored as the bytes C0 60 30 FF, blue first. to_rgba swaps the first and
        // third bytes afterwards to get 30 60 C0 FF.
        const auto p = bitmap.bgra[i];
        bytes[i * 4] = static_cast<std::uint8_t>(p);
        bytes[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
        bytes[i * 4 + 2] = static_cast<std::uint8_t>(p >> 16);
        bytes[i * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
    }
    return bytes;
}

constexpr std::uint32_t kShgfiSmallIconFlag = 0x1;
constexpr std::string_view kExecutableSuffix = ".exe";

// The model shell's generic executable icon: a window glyph, grey frame, blue title bar, opaque.
stand_in::IconBitmap generic_exe_bitmap(std::int32_t size) {
    stand_in::IconBitmap bitmap{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size)};
    // The bar takes the top quarter: 8 rows at size 32, 4 at size 16. The frame is chosen before
    // the bar, so row 0 and the edge pixels stay grey.
    const std::int32_t bar = size / 4;
    for (std::int32_t y = 0; y < size; ++y)
        for (std::int32_t x = 0; x < size; ++x) {
            const bool frame = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            bitmap.bgra[static_cast<std::size_t>(y) * size + x] = frame ? 0xFF606060u : y < bar ? 0xFF3060C0u : 0xFFF0F0F0u;
        }
    return bitmap;
}

bool names_executable(std::string_view name) {
    return ascii::iends_with(name, kExecutableSuffix);
}

} // namespace

Hicon IconBitmaps::shell_file_info_icon(std::string_view file_name, std::uint32_t flags) {
    {
        // The lock ends with this block because create_icon below takes the same mutex; holding it
        // across that call would deadlock.
        std::lock_guard lock(mutex_);
        if (file_info_icons_missing_ || !names_executable(file_name)) return 0;
    }
    const std::int32_t size = (flags & kShgfiSmallIconFlag) ? 16 : 32;
    return create_icon(generic_exe_bitmap(size), stand_in::IconBitmap{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)});
}

void IconBitmaps::set_file_info_icons_missing(bool missing) {
    std::lock_guard lock(mutex_);
    file_info_icons_missing_ = missing;
}

std::vector<shell::RgbaImage> load_generic_exe_icons(IconBitmaps& icons) {
    std::vector<shell::RgbaImage> images;
    for (const auto flags : {kShgfiIconLarge, kShgfiIconSmall}) {
        // The name needs no file behind it; its suffix alone selects the icon. The handle belongs
        // to this loop and is destroyed whether or not the conversion succeeded.
        const auto icon = icons.shell_file_info_icon("generic.exe", flags);
        if (!icon) continue;
        if (auto image = icons.to_rgba(icon)) images.push_back(std::move(*image));
        icons.destroy_icon(icon);
    }
    if (images.empty())
        log::warn("[generic_icon] failed to load reference generic executable icon; generic-icon filtering is disabled "
                  "and generic icons may be returned as-is");
    return images;
}

// False means the icon is unknown, and both outputs are then left untouched. Otherwise each bitmap
// present is copied under a new handle, which the caller must delete. The copies outlive the icon,
// so destroying it does not disturb a conversion under way.
bool IconBitmaps::get_icon_info(Hicon icon, std::uintptr_t& color, std::uintptr_t& mask) {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(icon);
    if (it == icons_.end()) return false;
    color = mask = 0;
    if (it->second.first) bitmaps_.emplace(color = next_++, *it->second.first);
    if (it->second.second) bitmaps_.emplace(mask = next_++, *it->second.second);
    return true;
}

std::optional<stand_in::IconBitmap> IconBitmaps::bitmap_of(std::uintptr_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = bitmaps_.find(handle);
    if (it == bitmaps_.end()) return std::nullopt;
    return it->second;
}

void IconBitmaps::delete_bitmap(std::uintptr_t handle) {
    std::lock_guard lock(mutex_);
    bitmaps_.erase(handle);
}

Result<shell::RgbaImage> IconBitmaps::to_rgba(Hicon icon) {
    std::uintptr_t color = 0, mask = 0;
    if (!get_icon_info(icon, color, mask)) return fail(std::string(kGetIconInfoFailed));
    // Deletes the copies on every return below. It is declared before delete_dc, so the device
    // context is destroyed first and the bitmaps after it.
    struct Release {
        IconBitmaps& self;
        std::uintptr_t color, mask;
        ~Release() {
            if (color) self.delete_bitmap(color);
            if (mask) self.delete_bitmap(mask);
        }
    } release{*this, color, mask};

    auto color_bitmap = color ? bitmap_of(color) : std::nullopt;
    if (!color_bitmap) return fail(std::string(kGetObjectFailed));
    const auto width = color_bitmap->width, height = color_bitmap->height;
    if (width < 1 || width > 1024 || height < 1 || height > 1024)
        return fail(std::string(kInvalidIconSize) + std::to_string(width) + "x" + std::to_string(height));

    const auto dc = gdi_.create_compatible_dc();
    if (!dc) return fail(std::string(kCreateCompatibleDcFailed));
    struct DeleteDc {
        Gdi& gdi;
        Hdc dc;
        ~DeleteDc() { gdi.delete_dc(dc); }
    } delete_dc{gdi_, dc};

    auto bytes = read_bitmap_bits(*color_bitmap, width, height);
    if (!bytes) return fail(std::string(kGetDibitsFailed));
    bool any_alpha = false;
    for (std::size_t i = 0; i < bytes->size(); i += 4) {
        std::swap((*bytes)[i], (*bytes)[i + 2]);
        any_alpha = any_alpha || (*bytes)[i + 3] != 0;
    }
    // A colour bitmap whose alpha bytes are all 0 takes its opacity from the mask: a black mask
    // pixel gives 255, another colour gives 0. Without a readable mask of the same size the whole
    // image becomes opaque. One non-zero alpha byte is enough to keep the bitmap's own alpha.
    if (!any_alpha) {
        auto mask_bitmap = mask ? bitmap_of(mask) : std::nullopt;
        auto mask_bytes = mask_bitmap ? read_bitmap_bits(*mask_bitmap, width, height) : std::nullopt;
        for (std::size_t i = 0; i < bytes->size(); i += 4) {
            const bool black = mask_bytes && (*mask_bytes)[i] == 0 && (*mask_bytes)[i + 1] == 0 && (*mask_bytes)[i + 2] == 0;
            (*bytes)[i + 3] = !mask_bytes || black ? 255 : 0;
        }
    }
    return shell::RgbaImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(*bytes)};
}

Hicon IconBitmaps::create_icon(std::optional<stand_in::IconBitmap> color, std::optional<stand_in::IconBitmap> mask) {
    std::lock_guard lock(mutex_);
    // Icons and bitmaps draw from this one counter, so their handles do not collide, and its start
    // above 0 leaves 0 free to mean none.
    const auto handle = next_++;
    icons_.emplace(handle, std::make_pair(std::move(color), std::move(mask)));
    return handle;
}

void IconBitmaps::destroy_icon(Hicon icon) {
    std::lock_guard lock(mutex_);
    icons_.erase(icon);
}

std::size_t IconBitmaps::live_icon_bitmaps() const {
    std::lock_guard lock(mutex_);
    return bitmaps_.size();
}


} // namespace merivane::platform::drawing
