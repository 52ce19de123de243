#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

namespace engine = platform::engine;

// One popup window of a tab, keyed by its browser's identifier.
struct PopupEntry {
    engine::Ref<engine::Browser> browser;
    engine::Ref<engine::Window> window;
    std::string parent_id;
    bool closing = false;
    bool browser_closed = false;
    bool window_destroyed = false;
};

// The popups of the tabs, behind one lock held only inside each operation: nothing is called
// under it. Any thread. Its lock is never taken while the tab store's is held.
class PopupRegistry {
public:
    // Registers a popup under its browser's identifier, replacing one there.
    void insert(std::int32_t browser_id, PopupEntry entry);
    bool is_popup_browser(std::int32_t browser_id) const;
    std::optional<std::string> popup_parent_tab(std::int32_t browser_id) const;
    // Some popup of the tab that is not closing.
    bool tab_has_open_popup(std::string_view tab_id) const;
    // Some popup of the tab, closing or not.
    bool tab_has_popup(std::string_view tab_id) const;
    std::vector<engine::Ref<engine::Window>> popup_windows_of_tab(std::string_view tab_id) const;

    // What closing a popup needs: its window and its browser.
    struct Closing {
        engine::Ref<engine::Window> window;
        engine::Ref<engine::Browser> browser;
    };
    // Marks the tab's popups that are not closing yet as closing and hands them out.
    std::vector<Closing> start_closing_tab(std::string_view tab_id);
    // The same for every popup.
    std::vector<Closing> start_closing_all();
    std::size_t size() const;

    // Runs `fn` on the entries under the lock. `fn` calls nothing outside the registry and takes
    // no other lock; references it copies out are released after the lock.
    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mutex_);
        return fn(entries_);
    }

private:
    std::vector<Closing> start_closing(const std::optional<std::string_view>& tab_id);

    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, PopupEntry> entries_;
};

} // namespace merivane::browser
