#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/engine/engine.hpp"
#include "support/files/download_names.hpp"

// The Chromium engine's image downloads and downloads, over the DevTools pipe. Area-internal: the
// engine's own objects call these on the main loop (the UI thread), with its pipe.
namespace merivane::platform::engine::chromium {

using DevtoolsReply = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;
// Sends one DevTools command, in a page's session or the browser's; `done` runs once on the UI thread.
using DevtoolsSend = std::function<void(std::string_view method, nlohmann::json params, DevtoolsReply done)>;

// Loads `url` through the frame's own network context (its cookies and cache), decodes it in a
// world of the page's renderer and scales it to at most `max_size` pixels a side. `done` runs once,
// with 8-bit straight-alpha RGBA rows top to bottom, or no image.
void download_page_image(DevtoolsSend page, std::string frame_id, std::string url, std::uint32_t max_size,
                         bool bypass_cache, ImageDownloaded done);

// The response headers of a page's own download, made an attachment so that the engine saves it
// whatever its type: an inline disposition keeps its file name.
nlohmann::json attachment_response_headers(const nlohmann::json& headers);

// The downloads of one browser process. Chromium writes each into `staging` under its guid; when it
// completes the file moves to the target the client chose (or the default one) without replacing
// anything, the next free "(n)" name when the target was taken meanwhile.
class ProcessDownloads {
public:
    struct Page {
        Ref<Browser> browser;
        Ref<Client> client;
        bool host_started = false; // through the host's start_download, not by the page
    };
    using FindPage = std::function<std::optional<Page>(const std::string& frame_id, const std::string& url)>;

    // `browser` sends in the browser's session; `account_uid`: a finished file's owner, when set;
    // `names`: the reservations shared with the clients that choose targets (its own when none).
    ProcessDownloads(std::filesystem::path staging, DevtoolsSend browser, FindPage find_page,
                     std::optional<unsigned> account_uid = std::nullopt,
                     std::shared_ptr<files::DownloadNames> names = nullptr);
    ~ProcessDownloads();

    // The parameters of Browser.setDownloadBehavior.
    nlohmann::json behavior() const;
    // Browser.downloadWillBegin and Browser.downloadProgress; false for any other event.
    bool on_event(const std::string& method, const nlohmann::json& params);
    // The process ended: every running download is interrupted.
    void on_ended();

    struct Running;

private:
    void begin(const nlohmann::json& params);
    void progress(const nlohmann::json& params);
    void finish(Running& running, bool complete, bool canceled);
    void report(Running& running);

    std::filesystem::path staging_;
    DevtoolsSend browser_;
    FindPage find_page_;
    std::optional<unsigned> account_uid_;
    std::shared_ptr<files::DownloadNames> names_;
    std::uint32_t next_id_ = 1;
    std::map<std::string, std::shared_ptr<Running>> running_; // by guid
};

// A profile's site settings. DevTools can set a permission of an origin but not read one back, so
// the settings made here are kept and listed per origin; those DevTools knows are applied to the
// browser too. Types DevTools has no permission for are kept only, with a warning.
class ProcessSiteSettings final : public SiteSettings {
public:
    explicit ProcessSiteSettings(DevtoolsSend browser) : browser_(std::move(browser)) {}
    void set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                             int value) override;
    std::optional<std::vector<std::optional<ContentSettingRecord>>> site_permissions(std::string_view url) override;
    void clear_site_permissions(std::string_view url) override;

private:
    DevtoolsSend browser_;
    std::map<std::string, std::map<int, int>> by_origin_; // origin -> type -> value (1 allow, 2 block, 3 ask)
};

} // namespace merivane::platform::engine::chromium
