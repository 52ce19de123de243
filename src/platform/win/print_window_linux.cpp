#include "platform/win/print_window.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace merivane::platform::win {

namespace {

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFF;

struct WindowContent {
    std::mutex mutex;
    std::map<Hwnd, std::vector<std::uint32_t>> painted;
    int failing = 0;
};

WindowContent& window_content() {
    static WindowContent content;
    return content;
}

} // namespace

bool print_window(Hwnd window, WindowImage& into) {
    auto rect = get_window_rect(window);
    if (!rect) return false;
    auto& c = window_content();
    std::lock_guard lock(c.mutex);
    if (c.failing > 0) {
        --c.failing;
        set_last_error(kErrorAccessDenied);
        return false;
    }
    into.width = rect->width();
    into.height = rect->height();
    const auto count = static_cast<std::size_t>(std::max(0, into.width)) * static_cast<std::size_t>(std::max(0, into.height));
    into.pixels.resize(count);
    std::size_t painted = 0;
    if (auto it = c.painted.find(window); it != c.painted.end()) {
        painted = std::min(count, it->second.size());
        std::copy_n(it->second.begin(), painted, into.pixels.begin());
    }
    std::fill(into.pixels.begin() + static_cast<std::ptrdiff_t>(painted), into.pixels.end(), kOpaqueWhite);
    return true;
}

namespace stand_in {
void paint_window(Hwnd window, std::vector<std::uint32_t> pixels) {
    auto& c = window_content();
    std::lock_guard lock(c.mutex);
    c.painted[window] = std::move(pixels);
}
void fail_print_window(int count) {
    auto& c = window_content();
    std::lock_guard lock(c.mutex);
    c.failing = count;
}
void reset_window_content() {
    auto& c = window_content();
    std::lock_guard lock(c.mutex);
    c.painted.clear();
    c.failing = 0;
}
} // namespace stand_in

} // namespace merivane::platform::win
