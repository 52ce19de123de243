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
#include "platform/engine/chromium/chromium_helper.hpp"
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

// A profile's site settings. The types the engine's content settings reach go through the helper
// extension into the profile's own store, and are read back from it; the others are DevTools
// permissions, which the engine neither keeps nor reports: those are kept here for the listing.
// Only http and https origins reach the engine. The listing answered at once is the last one read
// with the settings made since.
class ProcessSiteSettings final : public SiteSettings {
public:
    ProcessSiteSettings(DevtoolsSend browser, ProcessHelper* helper = nullptr)
        : browser_(std::move(browser)), helper_(helper) {}
    void set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                             int value) override;
    std::optional<std::vector<std::optional<ContentSettingRecord>>> site_permissions(std::string_view url) override;
    void read_site_permissions(std::string_view url, PermissionsRead done) override;
    void clear_site_permissions(std::string_view url) override;

    // The helper's content-setting name of an engine type; empty when it has none.
    static std::string_view content_type_name(int type);

private:
    std::optional<std::vector<std::optional<ContentSettingRecord>>> listing(const std::string& origin) const;

    DevtoolsSend browser_;
    ProcessHelper* helper_;
    std::map<std::string, std::map<int, int>> by_origin_; // origin -> type -> value (1 allow, 2 block, 3 ask)
};

} // namespace merivane::platform::engine::chromium
