#include "plugins/browser/popups/registry.hpp"

namespace merivane::browser {

void PopupRegistry::insert(std::int32_t browser_id, PopupEntry entry) {
    PopupEntry replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slot = entries_[browser_id];
        replaced = std::exchange(slot, std::move(entry));
    }
    // `replaced` releases its references here, outside the lock.
}

bool PopupRegistry::is_popup_browser(std::int32_t browser_id) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(browser_id);
}

std::optional<std::string> PopupRegistry::popup_parent_tab(std::int32_t browser_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(browser_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.parent_id;
}

bool PopupRegistry::tab_has_open_popup(std::string_view tab_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : entries_)
        if (e.parent_id == tab_id && !e.closing) return true;
    return false;
}

bool PopupRegistry::tab_has_popup(std::string_view tab_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : entries_)
        if (e.parent_id == tab_id) return true;
    return false;
}

std::vector<engine::Ref<engine::Window>> PopupRegistry::popup_windows_of_tab(std::string_view tab_id) const {
    std::lock_guard lock(mutex_);
    std::vector<engine::Ref<engine::Window>> out;
    for (const auto& [id, e] : entries_)
        if (e.parent_id == tab_id && e.window) out.push_back(e.window);
    return out;
}

std::vector<PopupRegistry::Closing> PopupRegistry::start_closing(const std::optional<std::string_view>& tab_id) {
    std::lock_guard lock(mutex_);
    std::vector<Closing> out;
    for (auto& [id, e] : entries_) {
        if (e.closing || (tab_id && e.parent_id != *tab_id)) continue;
        e.closing = true;
        out.push_back({e.window, e.browser});
    }
    return out;
}

std::vector<PopupRegistry::Closing> PopupRegistry::start_closing_tab(std::string_view tab_id) {
    return start_closing(tab_id);
}

std::vector<PopupRegistry::Closing> PopupRegistry::start_closing_all() { return start_closing(std::nullopt); }

std::size_t PopupRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace merivane::browser
