/*
 * Copies records in and out under one mutex. Only seed can bring the map into being, so a single
 * upsert before the first fill cannot pass for the complete list.
 */
#include "plugins/browser/extensions/list_cache.hpp"

namespace merivane::browser {

std::optional<std::vector<types::ExtensionInfo>> ExtensionListCache::get() const {
    std::lock_guard lock(mutex_);
    if (!map_) return std::nullopt;
    std::vector<types::ExtensionInfo> out;
    out.reserve(map_->size());
    for (const auto& [id, info] : *map_) out.push_back(info);
    return out;
}

void ExtensionListCache::seed(std::vector<types::ExtensionInfo> extensions) {
    // Built before the lock is taken: readers wait only for the swap.
    Map map;
    map.reserve(extensions.size());
    for (auto& info : extensions) {
        // The key is a copy of its own, so the record moved into the map still carries its id.
        std::string id = info.id;
        map.insert_or_assign(std::move(id), std::move(info));
    }
    Map old;
    {
        std::lock_guard lock(mutex_);
        if (map_) old = std::move(*map_);
        map_ = std::move(map);
    }
    // `old` is destroyed here, outside the lock.
}

void ExtensionListCache::upsert(types::ExtensionInfo extension) {
    std::lock_guard lock(mutex_);
    if (!map_) return;
    std::string id = extension.id;
    map_->insert_or_assign(std::move(id), std::move(extension));
}

void ExtensionListCache::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!map_) return;
    // The map's default hash and comparison take a std::string, so the view is copied for the
    // lookup.
    if (auto it = map_->find(std::string(id)); it != map_->end()) map_->erase(it);
}

} // namespace merivane::browser
