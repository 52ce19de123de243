/*
 * Pins the values of the generated application config, from product identity and the main window
 * to the security policies, bundle list and updater entry. The tests read one shared, immutable
 * instance through config(), so their order does not matter. Long source lists are cut into words
 * before comparison, and the development policy is checked as a difference from the served one.
 * The updater test unwraps its key through two layers of Base64.
 */
#include <gtest/gtest.h>


#include <sstream>

#include "generated/app_config.hpp"
#include "support/base64.hpp"

namespace merivane::generated {
namespace {

using namespace framework;

// Built on the first call and kept for the whole run. The const reference lets tests keep
// references such as `w` or `csp` into it without copying.
const AppConfig& config() {
    static const AppConfig c = build_app_config();
    return c;
}

// Extraction skips whole runs of whitespace, so "a  b" and " a b " both give {"a", "b"}, and a
// blank string gives an empty list. Comparisons made through this helper therefore cannot see
// extra blanks.
std::vector<std::string> split_blanks(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

TEST(AppConfigTest, Identity) {
    EXPECT_EQ(config().product_name, "Merivane");
    EXPECT_EQ(config().main_binary_name, "merivane");
    EXPECT_EQ(config().version, "0.7.62");
    EXPECT_EQ(config().identifier, "com.merivane.merivane");
    EXPECT_FALSE(config().schema.has_value());
}

TEST(AppConfigTest, OnlyTheMainWindowHiddenFullScreen800x600) {
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(config().app.windows.size(), 1u);
    const auto& w = config().app.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Merivane");
    EXPECT_EQ(w.width, 800.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_TRUE(w.fullscreen);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_TRUE(w.accept_first_mouse);
    EXPECT_EQ(w.background_throttling, BackgroundThrottling::Disabled);
    // Everything else stays at the defaults.
    EXPECT_TRUE(w.focus && w.resizable && w.decorations && w.closable);
    EXPECT_FALSE(w.center || w.transparent || w.maximized || w.always_on_top || w.skip_taskbar || w.incognito);
    EXPECT_FALSE(w.x || w.y || w.min_width || w.max_height || w.devtools || w.parent);
}

TEST(AppConfigTest, ServedPolicyAllowsOnlyOwnOriginsToConnect) {
    const auto& csp = config().app.security.csp;
    // The five names looked up below are all different, so with this size a sixth directive cannot
    // slip in unnoticed.
    ASSERT_EQ(csp.size(), 5u);
    EXPECT_EQ(csp.at("default-src"), "'self' customprotocol: asset:");
    EXPECT_EQ(split_blanks(csp.at("connect-src")),
              (std::vector<std::string>{"'self'", "ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost"}));
    EXPECT_EQ(split_blanks(csp.at("img-src")),
              (std::vector<std::string>{"'self'", "asset:", "http://asset.localhost", "blob:", "data:", "https:"}));
    EXPECT_EQ(csp.at("script-src"), "'self' 'wasm-unsafe-eval'");
    EXPECT_EQ(csp.at("style-src"), "'self' 'unsafe-inline'");
    // split_blanks hides doubled, leading and trailing blanks, so the raw spacing of each
    // directive is checked here.
    for (const auto& [name, value] : csp) {
        EXPECT_EQ(value.find("  "), std::string::npos) << name;
        EXPECT_FALSE(value.starts_with(' ') || value.ends_with(' ')) << name;
    }
}

TEST(AppConfigTest, DevelopmentPolicyDiffersOnlyByLoopbackConnections) {
    const auto& csp = config().app.security.csp;
    const auto& dev = config().app.security.dev_csp;
    // Equal sizes plus a lookup of each served name below mean that both policies hold the same
    // directives.
    ASSERT_EQ(dev.size(), 5u);
    for (const auto& [name, value] : csp) {
        if (name != "connect-src") {
            EXPECT_EQ(dev.at(name), value) << name;
        }
    }
    // The expectation grows out of the served list: its five sources first, then four loopback
    // ones, nine in this order. A change to the served connect-src must reach the development
    // policy too.
    auto expected = split_blanks(csp.at("connect-src"));
    for (const char* extra : {"http://127.0.0.1:*", "http://localhost:*", "ws://127.0.0.1:*", "ws://localhost:*"})
        expected.emplace_back(extra);
    EXPECT_EQ(split_blanks(dev.at("connect-src")), expected);
}

TEST(AppConfigTest, SecurityRecord) {
    const auto& s = config().app.security;
    EXPECT_EQ(s.dangerous_disable_asset_csp_modification, std::vector<std::string>{"style-src"});
    EXPECT_EQ(s.asset_protocol.scope,
              (std::vector<std::string>{"$APPLOCALDATA/*/.screenshots/**", "$APPLOCALDATA/favicons/*",
                                        "$APPLOCALDATA/app_icons/**", "$APPLOCALDATA/notifications/icons/**"}));
    EXPECT_FALSE(s.asset_protocol.enable);
    EXPECT_EQ(s.pattern, SecurityPattern::Brownfield);
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_FALSE(s.headers.has_value());
    EXPECT_TRUE(config().app.with_global_api);
    EXPECT_FALSE(config().app.tray_icon.has_value());
}

TEST(AppConfigTest, BuildAndBundle) {
    EXPECT_EQ(config().build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(config().build.frontend_dist, "../dist");
    EXPECT_TRUE(config().build.windows_static_vc_runtime);
    EXPECT_FALSE(config().build.features.has_value());
    const auto& b = config().bundle;
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.targets, "all");
    EXPECT_EQ(b.icon.size(), 6u);
    EXPECT_EQ(b.icon.front(), "icons/32x32.png");
    // Entries are compared by position below, so their stored order counts; the size check keeps
    // index 2 and back() in range.
    ASSERT_EQ(b.resources.size(), 5u);
    EXPECT_EQ(b.resources.back(), (std::pair<std::string, std::string>{"gen/crash_reporter.cfg", "crash_reporter.cfg"}));
    EXPECT_EQ(b.resources[2], (std::pair<std::string, std::string>{"assets/**/*", "assets/"}));
    EXPECT_TRUE(b.cef_embed);
    EXPECT_FALSE(b.windows.bundle_vc_runtime);
    EXPECT_TRUE(b.windows.allow_downgrades);
}

TEST(AppConfigTest, UpdaterEntryHasAMinisignKeyAndOneHttpsEndpoint) {
    ASSERT_EQ(config().plugins.size(), 1u);
    const Json& updater = config().plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    ASSERT_EQ(updater.size(), 2u);
    // "endpoints" sorts before "pubkey", so finding "pubkey" first shows that the object keeps its
    // written order.
    EXPECT_EQ(updater.begin().key(), "pubkey");

    const auto pubkey = updater.at("pubkey").get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    // A failed decode becomes an empty string; no newline is found in it and the ASSERT below ends
    // the test.
    const std::string file = base64::decode(pubkey).value_or("");
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
    const std::string key_line = file.substr(newline + 1);
    ASSERT_TRUE(key_line.ends_with("\n"));
    // The final newline is not Base64 text and is cut off first. ends_with has shown the line to
    // be non-empty, so size() - 1 cannot wrap around. The 42 decoded bytes correspond to 56
    // characters without padding.
    const std::string key = base64::decode(key_line.substr(0, key_line.size() - 1)).value_or("");
    ASSERT_EQ(key.size(), 42u); // "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_EQ(key.substr(0, 2), "Ed");

    const Json& endpoints = updater.at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u);
    const auto url = endpoints[0].get<std::string>();
    EXPECT_EQ(url.size(), 100u);
    EXPECT_TRUE(url.starts_with("https://"));
    EXPECT_TRUE(url.ends_with("/updates/stable/windows-x86_64/latest.json"));
}

} // namespace
} // namespace merivane::generated
