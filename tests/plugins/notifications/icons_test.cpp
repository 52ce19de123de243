#include <fstream>

#include <gtest/gtest.h>

#include "notifications_fixture.hpp"
#include "platform/toasts/app_icons.hpp"
#include "plugins/notifications/kinds/os/icons.hpp"
#include "support/env.hpp"
#include "testing/log_capture.hpp"

namespace merivane::notifications::testing {
namespace {

namespace fs = std::filesystem;
using os::IconLocationKind;
using platform::toasts::RegisteredString;

struct LocationCase {
    std::string name;
    std::string text;
    IconLocationKind kind;
    std::string value;
};
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class IconLocations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(IconLocations, Classify) {
    auto location = os::parse_icon_location(GetParam().text);
    EXPECT_EQ(location.kind, GetParam().kind);
    if (GetParam().kind != IconLocationKind::Invalid) EXPECT_EQ(location.value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IconLocations,
    ::testing::Values(
        LocationCase{"DrivePath", "C:\\Apps\\icon.png", IconLocationKind::Path, "C:\\Apps\\icon.png"},
        LocationCase{"LocalPath", "/opt/app/icon.png", IconLocationKind::Path, "/opt/app/icon.png"},
        LocationCase{"RelativePath", "app\\icon.png", IconLocationKind::Invalid, ""},
        LocationCase{"IndirectWithBareName", "@{App.pri?ms-resource://App/Files/icon.png}", IconLocationKind::Indirect,
                     "@{App.pri?ms-resource://App/Files/icon.png}"},
        LocationCase{"IndirectWithPath", "@{C:\\x\\y.pri?ms-resource://H/a}", IconLocationKind::Indirect, "@{C:\\x\\y.pri?ms-resource://H/a}"},
        LocationCase{"IndirectWithRelativeSource", "@{a\\b?ms-resource://H/a}", IconLocationKind::Invalid, ""},
        LocationCase{"IndirectWithOtherScheme", "@{App?https://H/a}", IconLocationKind::Invalid, ""},
        LocationCase{"IndirectWithoutQuestionMark", "@{App}", IconLocationKind::Invalid, ""},
        LocationCase{"ResourceUri", "ms-resource://Host/Files/icon.png", IconLocationKind::ResourceUri, "Host"},
        LocationCase{"ResourceSchemeInCapitals", "MS-RESOURCE://H/x", IconLocationKind::ResourceUri, "H"},
        LocationCase{"ResourceWithoutHost", "ms-resource:///x", IconLocationKind::Invalid, ""},
        LocationCase{"ResourceWithAddressHost", "ms-resource://127.0.0.1/x", IconLocationKind::Invalid, ""},
        LocationCase{"NulInside", std::string("/opt/a\0b.png", 12), IconLocationKind::Invalid, ""}));

os::IconImage solid_icon(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    os::IconImage image{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

class SenderIcons : public ::testing::Test {
protected:
    SenderIcons() { fs::create_directories(files()); }
    ~SenderIcons() override {
        for (const auto& id : registered_) platform::toasts::stand_in::register_icon_uri(id, std::nullopt);
        platform::toasts::stand_in::fail_icon_uri_reads(std::nullopt);
    }
    fs::path files() const { return app.data_folder().parent_path() / "files"; }
    fs::path write_png(const std::string& name, const os::IconImage& image) {
        auto path = files() / name;
        std::ofstream(path, std::ios::binary) << MUST(os::encode_icon_png(image));
        return path;
    }
    // A per-test app id, so that the process-wide tables of one case never meet another's.
    std::string app_id(const std::string& name) {
        auto id = name + "." + std::to_string(::getpid()) + "." + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        registered_.push_back(id);
        return id;
    }
    void register_uri(const std::string& id, std::string value, bool expandable = false) {
        platform::toasts::stand_in::register_icon_uri(id, RegisteredString{std::move(value), expandable});
    }
    os::IconImage read_back(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return MUST(os::decode_icon_png(bytes));
    }

    NotifyApp app;
    merivane::testing::LogCapture log;
    std::vector<std::string> registered_;
};

TEST_F(SenderIcons, AColouredIconIsStoredAsItIsAndReusedFromTheCache) {
    auto id = app_id("Coloured.App");
    auto icon = solid_icon(3, 2, {10, 200, 30, 255});
    register_uri(id, write_png("c.png", icon).string());
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::path(*path).parent_path() == app.data_folder() / "notifications" / "icons") << *path;
    EXPECT_EQ(fs::path(*path).extension(), ".png");
    EXPECT_EQ(read_back(*path).rgba, icon.rgba);
    // Later notifications find the file, without the registration.
    platform::toasts::stand_in::register_icon_uri(id, std::nullopt);
    EXPECT_EQ(os::render_to_cache(app.handle(), id), path);
}

TEST_F(SenderIcons, AWhiteOrClearIconBecomesABlackSilhouette) {
    auto id = app_id("White.App");
    auto icon = solid_icon(2, 2, {255, 255, 255, 128});
    icon.rgba[7] = 0; // one clear pixel, coloured but invisible
    icon.rgba[4] = 9;
    register_uri(id, write_png("w.png", icon).string());
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    auto stored = read_back(*path);
    EXPECT_EQ(stored.rgba, (std::vector<std::uint8_t>{0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 128}));
}

TEST_F(SenderIcons, ExpandableValuesAndResourceUrisLeadToTheFile) {
    auto id = app_id("Expanded.App");
    write_png("e.png", solid_icon(1, 1, {1, 2, 3, 255}));
    env::set("MERIVANE_ICON_TEST_DIR", files().string());
    register_uri(id, "%MERIVANE_ICON_TEST_DIR%/e.png", true);
    EXPECT_TRUE(os::render_to_cache(app.handle(), id));
    env::unset("MERIVANE_ICON_TEST_DIR");

    // ms-resource://H: the indirect string over the system's SystemResources\H\H.pri.
    auto system = app.data_folder().parent_path() / "Windows" / "System32";
    env::set("MERIVANE_SYSTEM_DIR", system.string());
    auto resource = app_id("Resource.App");
    register_uri(resource, "ms-resource://Host/Files/icon.png");
    const auto indirect = "@{" + (system.parent_path() / "SystemResources" / "Host" / "Host.pri").string() + "?ms-resource://Host/Files/icon.png}";
    platform::toasts::stand_in::set_indirect_string(indirect, write_png("r.png", solid_icon(1, 1, {5, 5, 5, 255})).string());
    EXPECT_TRUE(os::render_to_cache(app.handle(), resource));
    platform::toasts::stand_in::set_indirect_string(indirect, std::nullopt);
    env::unset("MERIVANE_SYSTEM_DIR");
}

TEST_F(SenderIcons, UnusableSourcesGiveNoIcon) {
    auto none = app_id("None.App");
    EXPECT_FALSE(os::render_to_cache(app.handle(), none));
    EXPECT_TRUE(log.contains("[read_icon] `" + none + "` has no registered IconUri"));

    auto wide = app_id("Wide.App");
    register_uri(wide, write_png("wide.png", solid_icon(1025, 1, {1, 2, 3, 255})).string());
    EXPECT_FALSE(os::render_to_cache(app.handle(), wide));
    EXPECT_TRUE(log.contains("[decode] icon is not a PNG: "));

    auto big = app_id("Big.App");
    auto big_path = files() / "big.png";
    std::ofstream(big_path, std::ios::binary) << std::string(1048577, 'x');
    register_uri(big, big_path.string());
    EXPECT_FALSE(os::render_to_cache(app.handle(), big));
    EXPECT_TRUE(log.contains("[read_icon_at] `" + big_path.string() + "` is not read: invalid data"));

    auto linked = app_id("Linked.App");
    auto link = files() / "link.png";
    fs::create_symlink(write_png("target.png", solid_icon(1, 1, {1, 2, 3, 255})), link);
    register_uri(linked, link.string());
    EXPECT_FALSE(os::render_to_cache(app.handle(), linked));

    auto remote = app_id("Remote.App");
    register_uri(remote, "https://example.org/icon.png");
    EXPECT_FALSE(os::render_to_cache(app.handle(), remote));
    EXPECT_TRUE(log.contains("[read_icon_at] IconUri `https://example.org/icon.png` leads to no local file"));

    auto broken = app_id("Broken.App");
    platform::toasts::stand_in::fail_icon_uri_reads("access denied");
    EXPECT_FALSE(os::render_to_cache(app.handle(), broken));
    EXPECT_TRUE(log.contains("[read_icon] IconUri of `" + broken + "` is not read: access denied"));
    platform::toasts::stand_in::fail_icon_uri_reads(std::nullopt);

    EXPECT_FALSE(fs::exists(app.data_folder() / "notifications" / "icons") && !fs::is_empty(app.data_folder() / "notifications" / "icons"));
}

TEST_F(SenderIcons, OneDrawingPerAppAtATimeAndNoneForANul) {
    auto id = app_id("Busy.App");
    register_uri(id, write_png("b.png", solid_icon(1, 1, {1, 2, 3, 255})).string());
    {
        auto claim = os::claim_icon_render(id);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(os::claim_icon_render(id));
        EXPECT_FALSE(os::render_to_cache(app.handle(), id));
        EXPECT_TRUE(log.contains("[render_to_cache] `" + id + "` is still being drawn"));
    }
    EXPECT_TRUE(os::render_to_cache(app.handle(), id)) << "the claim was released";

    const std::string nul("Nul\0App", 7);
    EXPECT_FALSE(os::render_to_cache(app.handle(), nul));
    EXPECT_TRUE(os::claim_icon_render(nul)) << "no drawing was started";
}

} // namespace
} // namespace merivane::notifications::testing
