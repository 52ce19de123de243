#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/browser/browser_records.hpp"

namespace merivane::browser {

// The last list of installed extensions, keyed by exact id, so that listing need not visit the
// engine's extension manager on its main thread every time. Absent until the first fill, then
// present for good: a later fill replaces the whole list, and updates while absent are dropped
// (the next listing visits the engine anyway). Any thread; each operation holds the lock only
// for the map operation itself and never calls out under it. Never fails.
class ExtensionListCache {
public:
    // Copies of every cached record in the map's own (unsorted) order; none while absent. An
    // empty list is a cached answer, unlike none.
    std::optional<std::vector<types::ExtensionInfo>> get() const;
    // The cache now holds exactly `extensions`; of two records with one id the later one stays.
    void seed(std::vector<types::ExtensionInfo> extensions);
    // Inserts or replaces the record under its id; nothing while absent.
    void upsert(types::ExtensionInfo extension);
    // Drops the record with exactly this id; nothing when absent or not cached.
    void remove(std::string_view id);

private:
    using Map = std::unordered_map<std::string, types::ExtensionInfo>;

    mutable std::mutex mutex_;
    std::optional<Map> map_;
};

} // namespace merivane::browser
