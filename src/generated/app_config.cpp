#include "generated/app_config.hpp"

#include <fmt/format.h>

#include "support/url/url.hpp"

namespace merivane::generated {

namespace {

using namespace framework;

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = std::string(product_name);
    w.width = 800;
    w.height = 600;
    w.fullscreen = true;
    w.visible = false;
    w.drag_drop_enabled = false;
    w.accept_first_mouse = true;
    w.background_throttling = BackgroundThrottling::Disabled;
    return w;
}

CspDirectives served_csp() {
    CspDirectives csp;
    csp.emplace("connect-src", fmt::format("'self' ipc: {} asset: {}", ipc_loopback_origin, asset_loopback_origin));
    csp.emplace("default-src", "'self' customprotocol: asset:");
    csp.emplace("img-src", fmt::format("'self' asset: {} blob: data: https:", asset_loopback_origin));
    csp.emplace("script-src", "'self' 'wasm-unsafe-eval'");
    csp.emplace("style-src", "'self' 'unsafe-inline'");
    return csp;
}

CspDirectives development_csp() {
    CspDirectives csp = served_csp();
    csp["connect-src"] += " http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*";
    return csp;
}

// The development address must be an absolute HTTP(S) URL with a host.
void check_url(std::string_view text) {
    const auto url = url::parse(text);
    if (!url || !url->host || url->host->empty()) panic(fmt::format("invalid development address \"{}\"", text));
}

BundleSection bundle() {
    BundleSection b;
    b.active = true;
    b.targets = "all";
    b.create_updater_artifacts = false;
    b.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
              "icons/icon.icns", "icons/icon.ico",    "icons/Assets.car"};
    b.resources = {
        {"src/plugins/wi_fi/templates/wifi_profile_wpa2.xml", "wifi_profile_wpa2.xml"},
        {"src/plugins/wi_fi/templates/wifi_profile_open.xml", "wifi_profile_open.xml"},
        {"assets/**/*", "assets/"},
        {"../resources/fonts/**/*", "fonts/"},
        {"gen/crash_reporter.cfg", "crash_reporter.cfg"},
    };
    b.cef_embed = true;
    b.use_local_tools_dir = false;
    b.windows.webview_install_mode = "download-bootstrapper";
    b.windows.webview_install_silent = true;
    b.windows.allow_downgrades = true;
    b.windows.tsp = false;
    b.windows.bundle_vc_runtime = false;
    return b;
}

} // namespace

AppConfig build_app_config() {
    AppConfig config;
    config.product_name = std::string(product_name);
    config.main_binary_name = std::string(main_binary_name);
    config.version = std::string(app_version);
    config.identifier = std::string(app_identifier);

    config.app.windows.push_back(main_window());
    auto& security = config.app.security;
    security.csp = served_csp();
    security.dev_csp = development_csp();
    security.dangerous_disable_asset_csp_modification = {"style-src"};
    security.asset_protocol.scope = {
        "$APPLOCALDATA/*/.screenshots/**",
        "$APPLOCALDATA/favicons/*",
        "$APPLOCALDATA/app_icons/**",
        "$APPLOCALDATA/notifications/icons/**",
    };
    security.asset_protocol.enable = false;
    security.pattern = SecurityPattern::Brownfield;
    security.freeze_prototype = false;
    config.app.macos_private_api = true;
    config.app.with_global_api = true;
    config.app.enable_gtk_app_id = false;

    check_url(dev_server_url);
    config.build.dev_url = std::string(dev_server_url);
    config.build.frontend_dist = "../dist";
    config.build.remove_unused_commands = false;
    config.build.windows_static_vc_runtime = true;

    config.bundle = bundle();

    Json updater = Json::object();
    updater["pubkey"] = updater_public_key;
    updater["endpoints"] = Json::array({updater_endpoint});
    config.plugins.emplace("updater", std::move(updater));
    return config;
}

} // namespace merivane::generated
