#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace merivane::framework {

// The application configuration tree: constant data assembled at start-up, read by the
// framework when it builds the application (windows, security policy, asset scope, plugins).

enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html"; // a page of the embedded assets
    std::string title = "Merivane";
    double width = 800;
    double height = 600;
    bool fullscreen = false;
    bool visible = true;
    bool drag_drop_enabled = true;
    bool accept_first_mouse = false;
    std::optional<BackgroundThrottling> background_throttling;
    bool focus = true, focusable = true, decorations = true, shadow = true, resizable = true, maximizable = true,
         minimizable = true, closable = true, allow_link_preview = true, general_autofill_enabled = true;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    bool center = false, transparent = false, maximized = false, always_on_bottom = false, always_on_top = false,
         visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false,
         no_redirection_bitmap = false, hidden_title = false, incognito = false, zoom_hotkeys_enabled = false,
         browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false,
         disable_input_accessory_view = false, limit_navigations_to_app_bound_domains = false;
    std::optional<double> x, y, min_width, min_height, max_width, max_height;
    std::optional<std::string> user_agent, window_classname, theme, tabbing_identifier, additional_browser_args,
        parent, proxy_url, background_color, data_directory, activity_name, created_by_activity_name,
        requested_by_scene_identifier;
    std::optional<bool> prevent_overflow, devtools;
};

// Directive name -> sources separated by single blanks. A hash map: insertion order is not kept.
using CspDirectives = std::unordered_map<std::string, std::string>;

enum class SecurityPattern { Brownfield, Isolation };

struct AssetProtocolConfig {
    std::vector<std::string> scope; // glob patterns; "$APPLOCALDATA" stands for the local data folder
    bool enable = false;
};

struct SecurityConfig {
    CspDirectives csp;
    CspDirectives dev_csp;
    std::vector<std::string> dangerous_disable_asset_csp_modification;
    AssetProtocolConfig asset_protocol;
    SecurityPattern pattern = SecurityPattern::Brownfield;
    std::optional<std::string> isolation_dir; // only with SecurityPattern::Isolation
    bool freeze_prototype = false;
    std::vector<std::string> capabilities;
    std::optional<Json> headers;
};

struct AppSection {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<Json> tray_icon;
    bool macos_private_api = false;
    bool with_global_api = false; // script interfaces offered to every page as global objects
    bool enable_gtk_app_id = false;
};

struct BuildSection {
    std::optional<std::string> dev_url;
    std::optional<std::string> frontend_dist;
    std::optional<std::string> runner, before_dev_command, before_build_command, before_bundle_command;
    std::optional<std::vector<std::string>> features;
    std::vector<std::string> additional_watch_folders;
    bool remove_unused_commands = false;
    bool windows_static_vc_runtime = false;
};

struct WindowsInstallerConfig {
    std::string webview_install_mode = "download-bootstrapper";
    bool webview_install_silent = true;
    bool allow_downgrades = true;
    bool tsp = false;
    bool bundle_vc_runtime = true;
    std::optional<std::string> digest_algorithm, certificate_thumbprint, timestamp_url, minimum_webview2_version,
        wix, nsis, sign_command;
};

struct BundleSection {
    bool active = false;
    std::string targets = "all";
    bool create_updater_artifacts = false;
    std::vector<std::string> icon;
    std::vector<std::pair<std::string, std::string>> resources; // source pattern -> target, in order
    std::vector<std::string> external_bin;
    bool cef_embed = false;
    std::optional<std::vector<std::string>> cef_locales;
    bool use_local_tools_dir = false;
    std::optional<std::string> publisher, homepage, copyright, license, license_file, category, short_description,
        long_description;
    std::optional<Json> file_associations;
    WindowsInstallerConfig windows;
};

struct AppConfig {
    std::optional<std::string> schema;
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    std::map<std::string, Json> plugins; // plugin name -> its settings
};

} // namespace merivane::framework
