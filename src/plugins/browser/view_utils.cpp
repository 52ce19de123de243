/*
 * Lays popup windows over their owner's area and reads a browser's main frame address.
 */
#include "plugins/browser/view_utils.hpp"

namespace merivane::browser {

void fill_child_views(platform::engine::Window& owner,
                      const std::vector<platform::engine::Ref<platform::engine::Window>>& popups,
                      const std::function<void(std::uint64_t window)>& sync_decoration) {
    if (popups.empty()) return;
    auto area = owner.client_area_bounds_in_screen();
    // A width or height below 1 counts as an empty area, so 800 by 0 falls back to the owner's
    // bounds.
    if (area.width < 1 || area.height < 1) area = owner.bounds();
    for (const auto& popup : popups) {
        // Null references are skipped as well as closed windows.
        if (!popup || popup->is_closed()) continue;
        popup->set_bounds(area);
        if (sync_decoration) sync_decoration(popup->window_handle());
    }
}

std::optional<std::string> main_frame_url(platform::engine::Browser& browser) {
    auto frame = browser.main_frame();
    if (!frame) return std::nullopt;
    auto url = frame->url();
    if (url.empty()) return std::nullopt;
    return url;
}

} // namespace merivane::browser
