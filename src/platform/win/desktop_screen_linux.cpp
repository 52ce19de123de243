/*
 * Models a single monitor and its pixels: DPI, desktop manager attributes, screen reads and
 * layered windows. The calls a program makes read or record state in the shared Desktop under its
 * mutex, and the stand_in functions paint the screen, plant failures and read back what was
 * recorded. Layered uploads and attributes are stored per window and are not drawn into the
 * screen's pixels. set_monitor_dpi() is the one step that sends messages, and does so after
 * releasing the lock.
 */
#include "platform/win/desktop_model_linux.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The model desktop's monitor and screen: the DPI, the desktop manager's attributes, the screen's
// pixels and the layered windows.
namespace merivane::platform::win {

using namespace desktop_model;

// An unknown window gives 0; the others share the monitor's DPI.
std::uint32_t get_dpi_for_window(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    return find_locked(window) ? desk().dpi : 0;
}

std::int32_t dwm_set_window_attribute(Hwnd window, std::uint32_t attribute, std::int32_t value) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return static_cast<std::int32_t>(0x80070578u); // E_HANDLE-style: invalid window handle
    w->dwm[attribute] = value;
    return 0;
}

// `dest` must have room for width times height pixels and is filled row by row. The area may reach
// beyond the screen: with left = -1 the first pixel of each row is 0 and the second comes from
// screen column 0.
bool bit_blt_from_screen(std::uint32_t* dest, std::int32_t width, std::int32_t height, std::int32_t left,
                         std::int32_t top) {
    std::lock_guard lock(desk().mutex);
    auto& d = desk();
    // A planted failure is used up by one read, and `dest` is left untouched.
    if (d.failing_screen_reads > 0) {
        --d.failing_screen_reads;
        t_last_error = kErrorAccessDenied;
        return false;
    }
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const auto sx = left + x, sy = top + y;
            // Both this and the check for an empty screen must come before indexing: the vector
            // holds no pixels until something is painted.
            const bool inside = sx >= 0 && sy >= 0 && sx < kScreenWidth && sy < kScreenHeight;
            dest[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                inside && !d.screen.empty() ? d.screen[static_cast<std::size_t>(sy) * kScreenWidth + static_cast<std::size_t>(sx)]
                                            : 0;
        }
    return true;
}

// `pixels` must hold size times size values, as the image is square: size 2 reads four. They are
// copied, so the caller may reuse the buffer, and a later upload replaces the earlier one.
bool update_layered_window(Hwnd window, std::int32_t size, const std::uint32_t* pixels) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w || !(w->ex_style & static_cast<std::int32_t>(kWsExLayered)) || size < 1) {
        // The combined test is split again here: no window gives the handle error, while a window
        // that is not layered or a size below 1 gives 87.
        t_last_error = w ? 87u : kErrorInvalidWindowHandle; // ERROR_INVALID_PARAMETER
        return false;
    }
    auto& upload = desk().uploads[window];
    upload.size = size;
    upload.pixels.assign(pixels, pixels + static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    ++desk().upload_count;
    return true;
}

bool set_layered_window_attributes(Hwnd window, std::uint32_t colour_key, std::uint8_t alpha, std::uint32_t flags) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w || !(w->ex_style & static_cast<std::int32_t>(kWsExLayered))) {
        t_last_error = w ? 87u : kErrorInvalidWindowHandle; // ERROR_INVALID_PARAMETER
        return false;
    }
    desk().layered_attributes[window] = {colour_key, alpha, flags};
    return true;
}

// The point is ignored, because the one monitor answers for every position, even one off the
// screen.
MonitorInfo monitor_from_point(std::int32_t, std::int32_t) {
    std::lock_guard lock(desk().mutex);
    return MonitorInfo{Rect{0, 0, kScreenWidth, kScreenHeight}, desk().dpi};
}

namespace stand_in {

void fill_screen(Rect area, std::uint32_t color) {
    std::lock_guard lock(desk().mutex);
    // The first paint allocates all 1920 x 1080 = 2,073,600 pixels, about 8 MB, as zeros.
    if (desk().screen.empty()) desk().screen.assign(std::size_t{kScreenWidth} * kScreenHeight, 0);
    // The area is cut to the screen; its right and bottom edges are exclusive. An area wholly
    // outside paints nothing.
    for (auto y = std::max(area.top, 0); y < std::min(area.bottom, kScreenHeight); ++y)
        for (auto x = std::max(area.left, 0); x < std::min(area.right, kScreenWidth); ++x)
            desk().screen[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] = color;
}

void fail_screen_reads(int count) {
    std::lock_guard lock(desk().mutex);
    desk().failing_screen_reads = count;
}

// Hands out a copy, so the caller can look at it after the lock is released. No value means that
// no upload is stored for the window.
std::optional<LayeredUpload> layered_upload(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto it = desk().uploads.find(window);
    if (it == desk().uploads.end()) return std::nullopt;
    return it->second;
}

std::optional<LayeredAttributes> layered_attributes(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto it = desk().layered_attributes.find(window);
    if (it == desk().layered_attributes.end()) return std::nullopt;
    return it->second;
}

std::uint64_t layered_uploads() {
    std::lock_guard lock(desk().mutex);
    return desk().upload_count;
}

void set_monitor_dpi(std::uint32_t dpi) {
    std::vector<std::pair<Hwnd, Rect>> moves;
    std::uint32_t old = 0;
    {
        std::lock_guard lock(desk().mutex);
        // Swapped before any message goes out, so a handler that asks for the DPI gets the new
        // one. Setting the same value again sends nothing.
        old = std::exchange(desk().dpi, dpi);
        if (old == dpi) return;
        for (Hwnd h : desk().z) {
            auto r = find_locked(h)->rect;
            // The top left corner stays and the size is scaled, in 64 bits so the product cannot
            // overflow, with the fraction dropped: 101 wide going from 96 to 144 becomes 151.
            const auto scale = [&](std::int32_t v) { return static_cast<std::int32_t>(std::int64_t{v} * dpi / old); };
            moves.push_back({h, Rect{r.left, r.top, r.left + scale(r.width()), r.top + scale(r.height())}});
        }
    }
    // Sent without the lock, since handlers call back into the desktop. Both halves of wparam
    // carry the DPI, so 144 gives 0x00900090, and lparam points into `moves`, valid just while the
    // message runs. default_proc() then applies the rectangle.
    for (auto& [h, r] : moves) dispatch(h, kWmDpiChanged, (WParam{dpi} << 16) | dpi, reinterpret_cast<LParam>(&r));
}

// No value covers both a missing window and an attribute that was never set.
std::optional<std::int32_t> dwm_attribute(Hwnd window, std::uint32_t attribute) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return std::nullopt;
    auto it = w->dwm.find(attribute);
    if (it == w->dwm.end()) return std::nullopt;
    return it->second;
}

} // namespace stand_in

} // namespace merivane::platform::win
