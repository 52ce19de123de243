#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/engine/engine.hpp"
#include "plugins/browser/main_dispatch.hpp"
#include "types/browser/browser_records.hpp"

// The permissions of the site open in a browser tab: content settings of the engine, kept per
// request context and site; the program keeps none. Commands answer an empty list or false when
// nothing can be read, never an error.
namespace merivane::browser {
class TabService;
}

namespace merivane::browser::site_permissions {

// What the commands need: the tab's browser and the main thread. The program's form is the
// state's running tab service.
struct SitePermissionHost {
    static constexpr std::string_view host_name = "SitePermissionHost";
    std::function<platform::engine::Ref<platform::engine::Browser>(std::string_view tab_id)> tab_browser;
    std::function<bool()> on_main;
    std::function<bool(MainTask)> run_on_main;
};
MERIVANE_PORT_MEMBERS(SitePermissionHost, tab_browser, on_main, run_on_main)

// A listing entry as the pages see it; nothing for an unknown type or a value outside 1 to 3.
std::optional<types::SitePermission> site_permission_from_cef(const platform::engine::ContentSettingRecord& record);
// The main frame's URL; nothing without a frame or with an empty URL. Main thread (the browser
// checks it).
std::optional<std::string> main_frame_url(platform::engine::Browser& browser);

std::vector<types::SitePermission> list_site_permissions(const SitePermissionHost& host, std::string_view tab_id);
bool set_site_permission(const SitePermissionHost& host, std::string_view tab_id, std::string_view key,
                         types::SitePermissionValue value);
bool reset_site_permissions(const SitePermissionHost& host, std::string_view tab_id);

} // namespace merivane::browser::site_permissions
