#include "platform/drawing/icon_bitmaps.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/drawing/gdi.hpp"

namespace merivane::platform::drawing {

namespace {

struct IconTable {
    std::mutex mutex;
    std::map<Hicon, std::pair<std::optional<stand_in::IconBitmap>, std::optional<stand_in::IconBitmap>>> icons;
    std::map<std::uintptr_t, stand_in::IconBitmap> bitmaps; // handed out by GetIconInfo, until deleted
    std::uintptr_t next = 0x5000;
};

IconTable& icon_table() {
    static IconTable table;
    return table;
}

// GetIconInfo: copies of the icon's bitmaps as new handles (0 for a missing one).
bool get_icon_info(Hicon icon, std::uintptr_t& color, std::uintptr_t& mask) {
    auto& t = icon_table();
    std::lock_guard lock(t.mutex);
    auto it = t.icons.find(icon);
    if (it == t.icons.end()) return false;
    color = mask = 0;
    if (it->second.first) t.bitmaps.emplace(color = t.next++, *it->second.first);
    if (it->second.second) t.bitmaps.emplace(mask = t.next++, *it->second.second);
    return true;
}

std::optional<stand_in::IconBitmap> bitmap_of(std::uintptr_t handle) {
    auto& t = icon_table();
    std::lock_guard lock(t.mutex);
    auto it = t.bitmaps.find(handle);
    if (it == t.bitmaps.end()) return std::nullopt;
    return it->second;
}

void delete_bitmap(std::uintptr_t handle) {
    auto& t = icon_table();
    std::lock_guard lock(t.mutex);
    t.bitmaps.erase(handle);
}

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

std::expected<shell::RgbaImage, std::string> hicon_to_rgba(Hicon icon) {
    std::uintptr_t color = 0, mask = 0;
    if (!get_icon_info(icon, color, mask)) return std::unexpected(std::string(kGetIconInfoFailed));
    struct Release {
        std::uintptr_t color, mask;
        ~Release() {
            if (color) delete_bitmap(color);
            if (mask) delete_bitmap(mask);
        }
    } release{color, mask};

    auto color_bitmap = color ? bitmap_of(color) : std::nullopt;
    if (!color_bitmap) return std::unexpected(std::string(kGetObjectFailed));
    const auto width = color_bitmap->width, height = color_bitmap->height;
    if (width < 1 || width > 1024 || height < 1 || height > 1024)
        return std::unexpected(std::string(kInvalidIconSize) + std::to_string(width) + "x" + std::to_string(height));

    const auto dc = gdi().create_compatible_dc();
    if (!dc) return std::unexpected(std::string(kCreateCompatibleDcFailed));
    struct DeleteDc {
        Hdc dc;
        ~DeleteDc() { gdi().delete_dc(dc); }
    } delete_dc{dc};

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

namespace stand_in {

Hicon create_icon(std::optional<IconBitmap> color, std::optional<IconBitmap> mask) {
    auto& t = icon_table();
    std::lock_guard lock(t.mutex);
    const auto handle = t.next++;
    t.icons.emplace(handle, std::make_pair(std::move(color), std::move(mask)));
    return handle;
}

void destroy_icon(Hicon icon) {
    auto& t = icon_table();
    std::lock_guard lock(t.mutex);
    t.icons.erase(icon);
}

std::size_t live_icon_bitmaps() {
    auto& t = icon_table();
    std::lock_guard lock(t.mutex);
    return t.bitmaps.size();
}

} // namespace stand_in

} // namespace merivane::platform::drawing
