/*
 * Neither the engine's number nor the tab id is a key of these maps, so both operations walk a
 * whole map inside its own with() call and cost time in proportion to its size.
 */
#include "plugins/browser/downloads/registry_state.hpp"

#include "types/browser/browser_events.hpp"

namespace merivane::browser::downloads {

// DownloadMeta's state starts value-initialized: the first state.
static_assert(types::events::DownloadState{} == types::events::DownloadState::Pending);

std::optional<DownloadMeta> DownloadRecords::find_download_meta(std::string_view profile_id, std::uint32_t internal_id) const {
    return download_metas().with([&](const auto& metas) -> std::optional<DownloadMeta> {
        // Number and profile must both match: a record with the same number under another profile
        // is passed over.
        for (const auto& [id, meta] : metas)
            if (meta.internal_id == internal_id && meta.profile_id == profile_id) return meta;
        return std::nullopt;
    });
}

void DownloadRecords::reassign_tab_downloads(std::string_view old_tab_id, std::string_view new_tab_id) {
    download_tabs().with([&](auto& tabs) {
        // The owner is rewritten in place and the download ids stay, so the records in the other
        // map need no change.
        for (auto& [download, tab] : tabs)
            if (tab == old_tab_id) tab = std::string(new_tab_id);
    });
}

} // namespace merivane::browser::downloads
