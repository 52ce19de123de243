/*
 * Builds ChromiumExtension objects from a JSON record and a folder on disk, and checks the icons,
 * pages, popup and disable reasons they report. The fixture makes a fresh folder with three icons
 * for each of its tests, plus one file just outside it. A test that needs a manifest writes it
 * before constructing the object. The disable-reason cases pass an empty folder path, so their
 * answer rests on the JSON record alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/engine/chromium/chromium_extensions.hpp"
#include "support/random.hpp"

// An extension record from Chromium's registry and its manifest: the files it names stay inside
// its folder, its pages and disable reasons in the manager's terms.
namespace merivane::platform::engine::chromium {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ChromiumExtensionRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The record's folder is the "ext" child of a randomly named one, so secret.png can sit
        // beside it as "../secret.png". TearDown deletes the parent and so removes both.
        folder = fs::temp_directory_path() / ("mv-ext-record-" + random::hex_token(6)) / "ext";
        fs::create_directories(folder / "img");
        for (const auto* name : {"img/16.png", "img/48.png", "img/128.png"}) std::ofstream(folder / name) << "png";
        std::ofstream(folder.parent_path() / "secret.png") << "outside";
    }
    void TearDown() override { fs::remove_all(folder.parent_path()); }
    void manifest(const Json& m) { std::ofstream(folder / "manifest.json") << m.dump(); }

    fs::path folder;
    const Json info = {{"id", "abcdefghijklmnopabcdefghijklmnop"}, {"name", "N"}, {"version", "1"}, {"enabled", true}};
};

TEST_F(ChromiumExtensionRecord, IconsAndPagesComeFromTheManifestInsideTheFolderOnly) {
    // In each icon list the name that climbs out of the folder has the size that would otherwise
    // win: 512 is the largest of "icons", and 32 is the nearest size above 20 for the action.
    // Ignoring the check would therefore change the answers below.
    manifest({{"icons", {{"16", "img/16.png"}, {"128", "img/128.png"}, {"512", "../secret.png"}}},
              {"action", {{"default_popup", "p.html"}, {"default_icon", {{"16", "img/16.png"}, {"48", "/img/48.png"}, {"32", "../secret.png"}}}}},
              {"options_ui", {{"page", "o.html"}}},
              {"chrome_url_overrides", {{"newtab", "n.html"}}},
              {"side_panel", {{"default_path", "s.html"}}}});
    ChromiumExtension e(info, folder);
    EXPECT_EQ(e.icon_path(), (folder / "img/128.png").string()) << "the largest icon inside the folder";
    EXPECT_EQ(e.action_icon_file(16), (folder / "img/16.png").string());
    EXPECT_EQ(e.action_icon_file(20), (folder / "img/48.png").string()) << "the next larger; a rooted name stays inside";
    EXPECT_EQ(e.action_icon_file(200), (folder / "img/48.png").string()) << "the largest there is";
    std::vector<std::pair<std::string, int>> pages;
    for (const auto& p : e.pages()) pages.emplace_back(p.url, p.kind);
    const std::string base = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
    // The order is compared too: popup, options, new tab, side panel.
    EXPECT_EQ(pages, (std::vector<std::pair<std::string, int>>{{base + "p.html", 1}, {base + "o.html", 2}, {base + "n.html", 3},
                                                                {base + "s.html", 8}}));
    EXPECT_EQ(e.popup(), "p.html");
}

TEST_F(ChromiumExtensionRecord, WithoutAFolderOrManifestOnlyTheRegistrysFieldsRemain) {
    ChromiumExtension e(info, {});
    EXPECT_EQ(e.name(), "N");
    EXPECT_TRUE(e.icon_path().empty());
    EXPECT_TRUE(e.pages().empty());
    EXPECT_TRUE(e.action_icon_file(16).empty());
}

struct ReasonCase {
    const char* reason;
    bool enabled;
    std::uint32_t bits;
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.reason << (c.enabled ? " enabled" : " disabled"); }

class ChromiumDisableReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ChromiumDisableReasons, ChromiumsReasonBecomesTheManagersBit) {
    const auto& c = GetParam();
    Json info = {{"id", "abcdefghijklmnopabcdefghijklmnop"}, {"enabled", c.enabled}};
    // An empty reason leaves the key out of the record, which covers a disabled extension with no
    // reason given. It expects the same bit as "unknown".
    if (*c.reason) info["disabledReason"] = c.reason;
    EXPECT_EQ(ChromiumExtension(info, {}).disable_reasons(), c.bits);
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<ChromiumDisableReasons::ParamType> chromium_disable_reasons_cases() {
    // An enabled record yields 0 even when it carries a reason, as the last case shows.
    return {
        ReasonCase{"unknown", false, 1u << 0}, ReasonCase{"", false, 1u << 0},
        ReasonCase{"permissions_increase", false, 1u << 3},
        ReasonCase{"something_new", false, 1u << 5}, ReasonCase{"unknown", true, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Reasons, ChromiumDisableReasons, ::testing::ValuesIn(chromium_disable_reasons_cases()));

} // namespace
} // namespace merivane::platform::engine::chromium
