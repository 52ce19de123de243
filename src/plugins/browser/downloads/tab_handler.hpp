#pragma once

#include <mutex>
#include <string>

#include "platform/engine/services.hpp"

namespace merivane::browser::downloads {

class DownloadRegistry;

// The download handler of one ordinary browser tab: decides whether the tab may download,
// registers each download the engine announces for it in the registry and hands every update on.
// The callbacks run on the main thread (the registry's, checked); the tab id may be changed from
// any thread (a tab moved to the background). The registry outlives the handler.
class TabDownloadHandler {
public:
    TabDownloadHandler(DownloadRegistry& registry, std::string tab_id) : registry_(registry), tab_id_(std::move(tab_id)) {}

    bool can_download() const;
    // True only while the application shuts down (the download is taken over and never continued);
    // false leaves it to the engine's default handling.
    bool on_before_download(platform::engine::DownloadItem* item, const std::string* suggested_name);
    void on_download_updated(platform::engine::Ref<platform::engine::DownloadItem> item,
                             platform::engine::Ref<platform::engine::DownloadItemCallback> callback);

    std::string tab_id() const;
    void set_tab_id(std::string id);

private:
    DownloadRegistry& registry_;
    mutable std::mutex mutex_;
    std::string tab_id_;
};

} // namespace merivane::browser::downloads
