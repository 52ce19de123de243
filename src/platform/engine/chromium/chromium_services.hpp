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
#include "support/result.hpp"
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


struct ChromiumProcess;
class SettingsPage;

// A profile's site settings: the engine's own content settings, set, read and cleared through the
// site-settings handlers of a hidden chrome://settings page of the process, so that they are kept
// in the profile as the user's own choices are; nothing is kept here. Only http and https origins
// and the types the page has a name for reach the engine. Main thread only.
class ProcessSiteSettings final : public SiteSettings {
public:
    explicit ProcessSiteSettings(std::weak_ptr<ChromiumProcess> process);
    ~ProcessSiteSettings();
    ProcessSiteSettings(const ProcessSiteSettings&) = delete;
    ProcessSiteSettings& operator=(const ProcessSiteSettings&) = delete;

    void set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                             int value) override;
    // Nothing: the engine answers only later, through read_site_permissions.
    std::optional<std::vector<std::optional<ContentSettingRecord>>> site_permissions(std::string_view url) override;
    void read_site_permissions(std::string_view url, PermissionsRead done) override;
    void clear_site_permissions(std::string_view url) override;
    void set_content_setting_then(std::string_view requesting_url, std::string_view top_level_url, int type, int value,
                                  std::function<void()> done) override;
    void clear_site_permissions_then(std::string_view url, std::function<void()> done) override;
    bool has_content_setting(int type) const override;

    // The settings page's name of an engine content-setting type; empty when it has none.
    static std::string_view settings_type_name(int type);
    // The types the page reaches, in the order they are listed.
    static std::vector<int> settings_types();
    // The records of the page's answer for `types`: one {setting, source} per type, in order.
    // Nothing when the answer does not fit.
    static std::optional<std::vector<std::optional<ContentSettingRecord>>> records_of(const nlohmann::json& answer,
                                                                                      const std::vector<int>& types);

    // How long the hidden page stays open after its last use.
    static constexpr std::int64_t kIdleMs = 5000;

private:
    void evaluate(std::string expression, std::function<void(Result<nlohmann::json>)> done);

    std::weak_ptr<ChromiumProcess> process_;
    std::shared_ptr<SettingsPage> page_;
};

} // namespace merivane::platform::engine::chromium
