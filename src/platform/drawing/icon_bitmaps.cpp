#include "platform/drawing/icon_bitmaps.hpp"

#include <algorithm>

#include "platform/drawing/gdi.hpp"

namespace merivane::platform::drawing {

namespace {

// GetDIBits as 32-bit top-down rows: all `height` lines or nothing.
std::optional<std::vector<std::uint8_t>> read_bitmap_bits(const stand_in::IconBitmap& bitmap, std::int32_t width,
                                                          std::int32_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (bitmap.width != width || bitmap.height != height || bitmap.bgra.size() < count) return std::nullopt;
    std::vector<std::uint8_t> bytes(count * 4, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto p = bitmap.bgra[i];
        bytes[i * 4] = static_cast<std::uint8_t>(p);
        bytes[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
        bytes[i * 4 + 2] = static_cast<std::uint8_t>(p >> 16);
        bytes[i * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
    }
    return bytes;
}

} // namespace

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

std::expected<shell::RgbaImage, std::string> IconBitmaps::to_rgba(Hicon icon) {
    std::uintptr_t color = 0, mask = 0;
    if (!get_icon_info(icon, color, mask)) return std::unexpected(std::string(kGetIconInfoFailed));
    struct Release {
        IconBitmaps& self;
        std::uintptr_t color, mask;
        ~Release() {
            if (color) self.delete_bitmap(color);
            if (mask) self.delete_bitmap(mask);
        }
    } release{*this, color, mask};

    auto color_bitmap = color ? bitmap_of(color) : std::nullopt;
    if (!color_bitmap) return std::unexpected(std::string(kGetObjectFailed));
    const auto width = color_bitmap->width, height = color_bitmap->height;
    if (width < 1 || width > 1024 || height < 1 || height > 1024)
        return std::unexpected(std::string(kInvalidIconSize) + std::to_string(width) + "x" + std::to_string(height));

    const auto dc = gdi_.create_compatible_dc();
    if (!dc) return std::unexpected(std::string(kCreateCompatibleDcFailed));
    struct DeleteDc {
        Gdi& gdi;
        Hdc dc;
        ~DeleteDc() { gdi.delete_dc(dc); }
    } delete_dc{gdi_, dc};

    auto bytes = read_bitmap_bits(*color_bitmap, width, height);
    if (!bytes) return std::unexpected(std::string(kGetDibitsFailed));
    bool any_alpha = false;
    for (std::size_t i = 0; i < bytes->size(); i += 4) {
        std::swap((*bytes)[i], (*bytes)[i + 2]);
        any_alpha = any_alpha || (*bytes)[i + 3] != 0;
    }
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
