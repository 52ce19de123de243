/*
 * Checks the assembled application context: package data, window icon, access rules and the
 * scripts injected into pages. The asset table is handed over by unique_ptr and has to arrive in
 * the context as the same object, without being called on the way. Access rules come from a
 * callable stored in the context, so that test has to invoke it before it can look at them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "generated/default_icon.hpp"
#include "generated/embedded_asset_table.hpp"
#include "generated/generated_context.hpp"
#include "generated/global_scripts.hpp"

namespace merivane::generated {
namespace {

TEST(GeneratedContextTest, AssemblesTheRecordAroundTheGivenAssets) {
    auto assets = std::make_unique<EmbeddedAssetTable>();
    // Taken before the move, because `assets` is null afterwards. Comparing addresses shows that
    // the context owns this very object and not another table.
    const auto* raw = assets.get();
    auto context = generated_context_thread_body(std::move(assets));

    EXPECT_EQ(context.assets.get(), raw);
    EXPECT_EQ(context.config.identifier, "com.merivane.merivane");

    const auto& p = context.package_info;
    EXPECT_EQ(p.name, "Merivane");
    EXPECT_EQ(p.version.major, 0u);
    EXPECT_EQ(p.version.minor, 7u);
    EXPECT_EQ(p.version.patch, 62u);
    EXPECT_TRUE(p.version.pre.empty());
    EXPECT_TRUE(p.version.build.empty());
    EXPECT_EQ(p.authors, "you");
    EXPECT_EQ(p.description.size(), 11u);
    EXPECT_EQ(p.crate_name, "merivane");

    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    // 32 x 32 pixels with four bytes each make 4096.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
    EXPECT_FALSE(context.app_icon.has_value());
}

// Counts every use; building the record must not touch the pages.
class CountingAssets final : public framework::AssetTable {
public:
    // The counter lives in the test because the object itself is moved into the context. It must
    // outlive that context. The pointer also lets the const methods below count, since they change
    // the int and not the object.
    explicit CountingAssets(int* calls) : calls_(calls) {}
    void setup() override { ++*calls_; }
    // The comma operator counts first and then yields the value to return.
    std::optional<std::string> get(std::string_view) const override { return ++*calls_, std::nullopt; }
    std::vector<std::string> paths() const override { return ++*calls_, std::vector<std::string>{}; }
    std::vector<std::string> csp_hashes() const override { return ++*calls_, std::vector<std::string>{}; }
    std::map<std::string, std::vector<std::string>> page_csp_hashes() const override {
        return ++*calls_, std::map<std::string, std::vector<std::string>>{};
    }

private:
    int* calls_;
};

TEST(GeneratedContextTest, LeavesTheAssetTableUntouched) {
    // Declared before the context, so it is destroyed after the table that points to it.
    int calls = 0;
    const auto context = build_generated_context(std::make_unique<CountingAssets>(&calls));
    EXPECT_NE(context.assets, nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(GeneratedContextTest, DefaultIconHasOpaqueCentreAndTransparentCorners) {
    const auto icon = default_window_icon();
    // Pixels are stored row by row as RGBA, with alpha as the fourth byte. For (16, 16) the index
    // is (16 * 32 + 16) * 4 + 3 = 2115; for (31, 31) it is 4095, the last byte.
    const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return icon.rgba[(y * icon.width + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    // The middle of the top row is opaque, so the shape touches the edge although its corners are
    // clear.
    EXPECT_EQ(alpha(16, 0), 255);
}

TEST(GeneratedContextTest, AuthorityBuilderGivesManifestsAndTheList) {
    auto context = build_generated_context(std::make_unique<EmbeddedAssetTable>());
    // Checked first, since the call below needs a callable to be set.
    ASSERT_TRUE(static_cast<bool>(context.authority));
    const auto input = context.authority();
    EXPECT_EQ(input.access_list.allowed.size(), 165u);
    const auto& manifests = input.manifests.plugin_commands;
    EXPECT_EQ(manifests.size(), 16u);
    // The access list has 27 "fs" keys; without the two scope entries, 25 remain.
    EXPECT_EQ(manifests.at("fs").size(), 25u); // the two scope permissions are not commands
    EXPECT_EQ(manifests.at("window").size(), 45u);
    const auto& app = manifests.at("app");
    EXPECT_NE(std::ranges::find(app, "framework_version"), app.end());
}

TEST(GeneratedContextTest, GlobalScriptsCoreFirstThenPluginsGuardedByTheCoreGlobal) {
    const auto context = build_generated_context(std::make_unique<EmbeddedAssetTable>());
    const auto& scripts = context.global_scripts;
    // One core script plus the eleven plugins listed below.
    ASSERT_EQ(scripts.size(), 12u);
    EXPECT_NE(scripts[0].find(fmt::format("window.{}", internals_name)), std::string::npos);
    const std::vector<std::string> plugins = {"dialog", "drag", "fs", "global-shortcut", "http", "log",
                                              "notification", "opener", "os", "updater", "window-state"};
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        // Shifted by one because index 0 is the core script. The list above therefore also fixes
        // the order of the plugin scripts.
        const auto& s = scripts[i + 1];
        EXPECT_NE(s.find(fmt::format("'plugin:{}|'", plugins[i])), std::string::npos) << plugins[i];
        // The text stops before the closing parenthesis, so the guard may test further conditions
        // after `!api`.
        EXPECT_NE(s.find("if (!api"), std::string::npos) << plugins[i];
    }
}

} // namespace
} // namespace merivane::generated
