#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::app {

inline constexpr std::uint64_t default_live_tab_limit = 12;

// One tab that may be suspended, with the time it was last used.
struct TabCandidate {
    std::string tab_id;
    std::chrono::system_clock::time_point last_use;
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
    virtual bool is_open_popup(std::string_view tab_id) = 0;
    virtual void enforce_live_tab_limit(std::string_view tab_id, std::uint64_t live_count, std::uint64_t limit) = 0;
};

// Decimal digits with an optional leading "+"; anything else (unset, empty, a lone sign, another
// character, a value beyond 64 bits) is the default 12. 0 switches the check off.
std::uint64_t parse_live_tab_limit(std::optional<std::string_view> text);
// CEF_LIVE_TAB_LIMIT, read once per process.
std::uint64_t live_tab_limit();

// The tabs to suspend, oldest first: the least recently used candidates beyond the limit that
// are not open popups.
std::vector<std::string> tabs_to_suspend(const TabSnapshot& snapshot, std::uint64_t limit, TabStore& store);

// Suspends the least recently used ordinary tabs beyond the limit.
void apply_live_tab_limit(TabStore& store);
void apply_live_tab_limit(TabStore& store, std::uint64_t limit);

} // namespace merivane::app
