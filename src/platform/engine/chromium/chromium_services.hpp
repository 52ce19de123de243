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

// The Chromium engine's image downloads and site settings, over the DevTools pipe. Area-internal: the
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
