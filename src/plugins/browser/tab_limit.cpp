#include "plugins/browser/tab_limit.hpp"

#include <algorithm>

#include "support/env.hpp"

namespace merivane::browser {

std::uint64_t parse_live_tab_limit(std::optional<std::string_view> text) {
    return env::parse_number(text).value_or(default_live_tab_limit);
}

std::uint64_t live_tab_limit() {
    static const std::uint64_t limit = [] {
        auto value = env::get("CEF_LIVE_TAB_LIMIT");
        return parse_live_tab_limit(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return limit;
}

std::uint64_t parse_agent_read_concurrency(std::optional<std::string_view> text) {
    const auto value = env::parse_number(text);
    return !value || *value == 0 ? default_agent_read_concurrency : *value;
}

std::uint64_t agent_read_concurrency() {
    static const std::uint64_t concurrency = [] {
        auto value = env::get("CEF_AGENT_READ_CONCURRENCY");
        return parse_agent_read_concurrency(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return concurrency;
}

std::vector<std::string> tabs_to_suspend(const TabSnapshot& snapshot, std::uint64_t limit, TabStore& store) {
    if (limit == 0 || snapshot.live_count <= limit) return {};
    std::vector<TabCandidate> candidates;
    for (const auto& c : snapshot.candidates)
        if (!store.tab_has_popup(c.tab_id)) candidates.push_back(c);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TabCandidate& a, const TabCandidate& b) { return a.last_use < b.last_use; });
    auto excess = snapshot.live_count - limit;
    if (candidates.size() > excess) candidates.resize(excess);
    std::vector<std::string> out;
    for (auto& c : candidates) out.push_back(std::move(c.tab_id));
    return out;
}

void apply_live_tab_limit(TabStore& store, std::uint64_t limit) {
    if (limit == 0) return;
    auto snapshot = store.tab_snapshot();
    for (const auto& id : tabs_to_suspend(snapshot, limit, store))
        store.suspend_tab(id, snapshot.live_count, limit);
}

void apply_live_tab_limit(TabStore& store) { apply_live_tab_limit(store, live_tab_limit()); }

} // namespace merivane::browser
