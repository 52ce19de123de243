#include "plugins/browser/popups/registry.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "plugins/browser/shutdown/drain.hpp"

namespace merivane::browser::popups {

namespace {

struct PopupTable {
    std::mutex mutex;
    std::map<std::string, std::function<void()>> open;
};
PopupTable& popup_table() {
    static PopupTable table;
    return table;
}

} // namespace

void register_popup(std::string id, std::function<void()> close) {
    auto& table = popup_table();
    std::lock_guard lock(table.mutex);
    table.open.insert_or_assign(std::move(id), std::move(close));
}

void unregister_popup(const std::string& id) {
    {
        auto& table = popup_table();
        std::lock_guard lock(table.mutex);
        table.open.erase(id);
    }
    shutdown::notify_browser_closed();
}

std::size_t popup_count() {
    auto& table = popup_table();
    std::lock_guard lock(table.mutex);
    return table.open.size();
}

void close_all_popups() {
    std::vector<std::function<void()>> steps;
    {
        auto& table = popup_table();
        std::lock_guard lock(table.mutex);
        for (auto& [id, close] : table.open) steps.push_back(close);
    }
    for (auto& step : steps)
        if (step) step();
}

} // namespace merivane::browser::popups
