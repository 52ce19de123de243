#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/services.hpp"
#include "plugins/browser/state_map.hpp"

namespace merivane::types::events {
enum class DownloadState; // types/browser/browser_events.hpp
}

namespace merivane::browser::downloads {

// One download the engine runs for the workspace, from its announcement until it ends.
struct DownloadMeta {
    std::string id;                 // random version-4 UUID; the key of both maps below
    std::uint32_t internal_id = 0;  // the engine's own number of the item
    std::string profile_id;
    std::string context_id;
    std::string file_name;
    types::events::DownloadState state{}; // Pending
    // The engine's operations on the item; absent until its first status update.
    platform::engine::Ref<platform::engine::DownloadItemCallback> callback;
    bool operator==(const DownloadMeta&) const = default;
};

// The two maps of the download registry, empty when made: download id -> its record, and
// download id -> id of the tab that started it (downloads of a hidden download browser have no
// entry there).
class DownloadRecords {
public:
    StateMap<DownloadMeta>& download_metas() { return metas_; }
    const StateMap<DownloadMeta>& download_metas() const { return metas_; }
    StateMap<std::string>& download_tabs() { return tabs_; }
    const StateMap<std::string>& download_tabs() const { return tabs_; }

    // A copy of the first record of this profile whose engine number is `internal_id`; none when
    // there is none. Engine updates carry only the item's number and the browser's profile.
    std::optional<DownloadMeta> find_download_meta(std::string_view profile_id, std::uint32_t internal_id) const;

    // Every download started by tab `old_tab_id` now belongs to `new_tab_id`.
    void reassign_tab_downloads(std::string_view old_tab_id, std::string_view new_tab_id);

private:
    StateMap<DownloadMeta> metas_;
    StateMap<std::string> tabs_;
};

} // namespace merivane::browser::downloads
