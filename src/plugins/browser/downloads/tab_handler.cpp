/*
 * Turns the engine's download callbacks for one tab into registry records and status events. A
 * download is first allowed or blocked, then stored under a fresh UUID with the profile and
 * context of its tab, and later updates are handed to the registry together with a profile. That
 * profile comes from the tab or, once the host no longer knows the tab, from a record the tab
 * started. The tab id is copied out once per callback, so the host and the registry are called
 * without its mutex held.
 */
#include "plugins/browser/downloads/tab_handler.hpp"

#include "support/log.hpp"

#include "plugins/browser/downloads/registry.hpp"
#include "support/random.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::browser::downloads {

std::string TabDownloadHandler::tab_id() const {
    std::lock_guard lock(mutex_);
    return tab_id_;
}

void TabDownloadHandler::set_tab_id(std::string id) {
    std::lock_guard lock(mutex_);
    tab_id_ = std::move(id);
}

bool TabDownloadHandler::can_download() const {
    const auto host = registry_.download_host();
    if (host->shutting_down()) {
        log::warn("TabDownloadHandler::can_download: download blocked because the application is shutting down "
                  "or installing an update");
        return false;
    }
    const auto tab = tab_id();
    if (host->is_temporary_agent_tab(tab)) {
        log::debug("TabDownloadHandler::can_download: download blocked for temporary agent tab '{}'", tab);
        return false;
    }
    return true;
}

bool TabDownloadHandler::on_before_download(platform::engine::DownloadItem* item, const std::string* suggested_name) {
    registry_.main_thread().assert_on_owner_or_bind("TabDownloadHandler::on_before_download");
    if (!item || !suggested_name) {
        log::error("TabDownloadHandler::on_before_download: missing parameters");
        return false;
    }
    // Held from before the shutdown check until the record is registered, so other code that takes
    // this gate cannot run between the two.
    std::lock_guard gate(registry_.download_gate());
    const auto tab = tab_id();
    const auto host = registry_.download_host();
    if (host->shutting_down()) {
        log::warn("TabDownloadHandler::on_before_download: download rejected during shutdown");
        return true;
    }
    auto place = host->tab_context_and_profile(tab);
    if (!place) {
        log::error("TabDownloadHandler::on_before_download: tab '{}' not found", tab);
        return false;
    }
    // The context is chosen in steps: the tab's own, then the host's active one, then the profile
    // id itself. If the tab has vanished since the first lookup, that first answer stands in for
    // the second.
    auto context = host->tab_context_and_profile(tab).value_or(*place).second;
    if (!context) context = host->active_context_id();
    if (!context) context = place->first;
    DownloadMeta meta{.id = random::uuid_v4(),
                      .internal_id = item->id(),
                      .profile_id = place->first,
                      .context_id = *context,
                      .file_name = *suggested_name,
                      .state = types::events::DownloadState::Pending};
    host->add_tab_download(tab, meta.id);
    // The record is moved away here, so its id has to reach the host first.
    registry_.register_download(std::move(meta), tab);
    return false;
}

void TabDownloadHandler::on_download_updated(platform::engine::Ref<platform::engine::DownloadItem> item,
                                             platform::engine::Ref<platform::engine::DownloadItemCallback> callback) {
    registry_.main_thread().assert_on_owner_or_bind("TabDownloadHandler::on_download_updated");
    if (!item || !callback) {
        log::error("TabDownloadHandler::on_download_updated: missing parameters");
        return;
    }
    const auto tab = tab_id();
    const auto host = registry_.download_host();
    std::optional<std::string> profile;
    if (auto place = host->tab_context_and_profile(tab)) profile = place->first;
    if (!profile) {
        // The ids are collected first and looked up in a second call, so one map's with() is never
        // entered from inside the other's.
        auto ids = registry_.download_tabs().with([&](const auto& tabs) {
            std::vector<std::string> out;
            for (const auto& [download, owner] : tabs)
                if (owner == tab) out.push_back(download);
            return out;
        });
        profile = registry_.download_metas().with([&](const auto& metas) -> std::optional<std::string> {
            // An id without a record is skipped; the first one that has a record supplies the
            // profile.
            for (const auto& id : ids)
                if (auto it = metas.find(id); it != metas.end()) return it->second.profile_id;
            return std::nullopt;
        });
    }
    if (!profile) {
        log::warn("TabDownloadHandler::on_download_updated: no profile for tab '{}', dropping update", tab);
        return;
    }
    registry_.emit_download_status(*profile, std::move(item), std::move(callback));
}

} // namespace merivane::browser::downloads
