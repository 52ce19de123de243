#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::browser {

inline constexpr std::uint64_t default_live_tab_limit = 12;
inline constexpr std::uint64_t default_agent_read_concurrency = 3;

// One tab that may be suspended, with the time it was last used.
struct TabCandidate {
    std::string tab_id;
    std::chrono::steady_clock::time_point last_use;
};

// The live ordinary tabs (service, suspended and closing tabs are not counted) and the candidates.
struct TabSnapshot {
    std::uint64_t live_count = 0;
    std::vector<TabCandidate> candidates;
};

// What the check needs of the browser tab store.
class TabStore {
public:
    virtual ~TabStore() = default;
    // Taken under the store's lock; the lock is released before any suspension.
    virtual TabSnapshot tab_snapshot() = 0;
    // Any popup of the tab, open or closing.
    virtual bool tab_has_popup(std::string_view tab_id) = 0;
    virtual void suspend_tab(std::string_view tab_id, std::uint64_t live_count, std::uint64_t limit) = 0;
};

// Decimal digits with an optional leading "+"; anything else (unset, empty, a lone sign, another
// character, a value beyond 64 bits) is the default 12. 0 switches the check off.
std::uint64_t parse_live_tab_limit(std::optional<std::string_view> text);
// CEF_LIVE_TAB_LIMIT, read once per process.
std::uint64_t live_tab_limit();
// The same parsing; 0 or anything invalid is the default 3.
std::uint64_t parse_agent_read_concurrency(std::optional<std::string_view> text);
// CEF_AGENT_READ_CONCURRENCY, read once per process.
std::uint64_t agent_read_concurrency();

// The tabs to suspend, oldest first: the least recently used candidates beyond the limit that
// have no popup.
std::vector<std::string> tabs_to_suspend(const TabSnapshot& snapshot, std::uint64_t limit, TabStore& store);

// Suspends the least recently used ordinary tabs beyond the limit.
void apply_live_tab_limit(TabStore& store);
void apply_live_tab_limit(TabStore& store, std::uint64_t limit);

} // namespace merivane::browser
