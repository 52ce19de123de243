/*
 * Prints a window's pixels from one of two places: the window's own painter if it has one, else
 * the pixels stored for it by an earlier paint call. A print first measures the window, then uses
 * up a requested failure if one is left, then looks for a picture. One mutex guards the stored
 * pixels and the failure count.
 */
#include "platform/win/print_window.hpp"

#include <algorithm>

namespace merivane::platform::win {

namespace {
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFF;
} // namespace

bool WindowPrints::print(Hwnd window, WindowImage& into) {
    auto rect = get_window_rect(window);
    if (!rect) {
        set_last_error(kErrorInvalidWindowHandle);
        return false;
    }
    const auto width = std::max(0, rect->width()), height = std::max(0, rect->height());
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    {
        std::lock_guard lock(mutex_);
        // Checked after the handle, so printing a window that does not exist uses up no requested
        // failure.
        if (failing_ > 0) {
            --failing_;
            set_last_error(kErrorAccessDenied);
            return false;
        }
    }
    // The painter may wait on another thread: no lock is held while it draws.
    if (auto painter = window_painter(window)) {
        into.pixels.resize(count);
        if (!painter(width, height, into.pixels)) return false;
        if (into.pixels.size() != count) {
            set_last_error(kErrorNotReady);
            return false;
        }
        into.width = width;
        into.height = height;
        return true;
    }
    std::lock_guard lock(mutex_);
    auto it = painted_.find(window);
    if (it == painted_.end()) {
        set_last_error(kErrorNotReady);
        return false;
    }
    into.width = width;
    into.height = height;
    into.pixels.resize(count);
    // A 4 × 2 window needs 8 pixels: with 5 painted the last 3 turn white, with 10 only the first
    // 8 are copied.
    const auto painted = std::min(count, it->second.size());
    std::copy_n(it->second.begin(), painted, into.pixels.begin());
    std::fill(into.pixels.begin() + static_cast<std::ptrdiff_t>(painted), into.pixels.end(), kOpaqueWhite);
    return true;
}

void WindowPrints::paint(Hwnd window, std::vector<std::uint32_t> pixels) {
    std::lock_guard lock(mutex_);
    painted_[window] = std::move(pixels);
}

void WindowPrints::fail_next(int count) {
    std::lock_guard lock(mutex_);
    failing_ = count;
}

} // namespace merivane::platform::win
