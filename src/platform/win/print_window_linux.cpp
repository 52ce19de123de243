#include "platform/win/print_window.hpp"

#include <algorithm>

namespace merivane::platform::win {

namespace {
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFF;
} // namespace

bool WindowPrints::print(Hwnd window, WindowImage& into) {
    auto rect = get_window_rect(window);
    if (!rect) return false;
    std::lock_guard lock(mutex_);
    if (failing_ > 0) {
        --failing_;
        set_last_error(kErrorAccessDenied);
        return false;
    }
    into.width = rect->width();
    into.height = rect->height();
    const auto count = static_cast<std::size_t>(std::max(0, into.width)) * static_cast<std::size_t>(std::max(0, into.height));
    into.pixels.resize(count);
    std::size_t painted = 0;
    if (auto it = painted_.find(window); it != painted_.end()) {
        painted = std::min(count, it->second.size());
        std::copy_n(it->second.begin(), painted, into.pixels.begin());
    }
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
