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

// The Chromium engine's image downloads and site settings, over the DevTools pipe. Area-internal: the
// engine's own objects call these on the main thread, with its pipe (whose sends check it).
namespace merivane::platform::engine::chromium {

using DevtoolsReply = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;
// Sends one DevTools command, in a page's session or the browser's; `done` runs once on the main thread.
using DevtoolsSend = std::function<void(std::string_view method, nlohmann::json params, DevtoolsReply done)>;

// Loads `url` through the frame's own network context (its cookies and cache), decodes it in a
// world of the page's renderer and scales it to at most `max_size` pixels a side. `done` runs once,
// with 8-bit straight-alpha RGBA rows top to bottom, or no image.
void download_page_image(DevtoolsSend page, std::string frame_id, std::string url, std::uint32_t max_size,
                         bool bypass_cache, ImageDownloaded done);

// The response headers of a page's own download, made an attachment so that the engine saves it
// whatever its type: an inline disposition keeps its file name.
nlohmann::json attachment_response_headers(const nlohmann::json& headers);

// The bytes of a DevTools base64 field (screenshots, image data); nothing when it is not base64.
std::optional<std::string> devtools_base64_decode(std::string_view text);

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
