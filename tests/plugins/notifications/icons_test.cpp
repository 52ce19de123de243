#include <fstream>

#include <gtest/gtest.h>

#include "notifications_fixture.hpp"
#include "platform/shell/apps_folder.hpp"
#include "platform/toasts/app_icons.hpp"
#include "plugins/notifications/kinds/os/icons.hpp"
#include "support/env.hpp"
#include "testing/log_capture.hpp"

namespace merivane::notifications::testing {
namespace {

namespace fs = std::filesystem;
using os::IconLocationKind;
using platform::toasts::RegisteredString;

// One text given to the parser and what it must be classified as. For Invalid rows the value is
// not compared, so their empty string says nothing about what the parser leaves there.
struct LocationCase {
    std::string name;
    std::string text;
    IconLocationKind kind;
    std::string value;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the bytes of the struct.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class IconLocations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(IconLocations, Classify) {
    auto location = os::parse_icon_location(GetParam().text);
    EXPECT_EQ(location.kind, GetParam().kind);
    if (GetParam().kind != IconLocationKind::Invalid) {
        EXPECT_EQ(location.value, GetParam().value);
    }
}

std::vector<IconLocations::ParamType> icon_locations_cases() {
    return {LocationCase{"DrivePath", "C:\\Apps\\icon.png", IconLocationKind::Path, "C:\\Apps\\icon.png"},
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
            LocationCase{"NulInside", std::string("/opt/a\0b.png", 12), IconLocationKind::Invalid, ""}};
}
INSTANTIATE_TEST_SUITE_P(Cases, IconLocations, ::testing::ValuesIn(icon_locations_cases()));

// Repeats one RGBA pixel w * h times, so a 3 by 2 icon has 6 pixels and 24 bytes. Pixel n starts
// at byte 4 * n, which tests rely on when they change single bytes afterwards.
os::IconImage solid_icon(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    os::IconImage image{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

// Fixture for drawing through one application. Ids come from app_id, which also notes them for
// cleanup; an id made by hand would keep its registration after the test.
class SenderIcons : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so app already has its data folder when
    // files() asks for it.
    SenderIcons() { fs::create_directories(files()); }
    // Runs while app is still alive, since members are destroyed after the destructor body. It
    // takes back both kinds of registration for the noted ids and clears injected failures,
    // including those a test left set because an assertion ended it early.
    ~SenderIcons() override {
        for (const auto& id : registered_) {
            app.hub().app_icons().register_icon_uri(id, std::nullopt);
            app.hub().apps_folder().set_app(id, std::nullopt);
        }
        app.hub().app_icons().fail_icon_uri_reads(std::nullopt);
        app.hub().apps_folder().fail_com_initialize(std::nullopt);
    }
    // The source images lie beside the data folder, not in it, so they cannot be mistaken for
    // files that the drawing wrote to its cache.
    fs::path files() const { return app.data_folder().parent_path() / "files"; }
    fs::path write_png(const std::string& name, const os::IconImage& image) {
        auto path = files() / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The PNG is therefore complete before its path is returned and registered.
        std::ofstream(path, std::ios::binary) << MUST(os::encode_icon_png(image));
        return path;
    }
    // A per-test app id, so that the process-wide tables of one case never meet another's.
    std::string app_id(const std::string& name) {
        // The process id separates test processes running at the same time, and the fixture's
        // address separates fixtures alive together in one process.
        auto id = name + "." + std::to_string(::getpid()) + "." + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        registered_.push_back(id);
        return id;
    }
    // With expandable set, %NAME% parts of the value are replaced from the environment before it
    // is used as a location; see the MERIVANE_ICON_TEST_DIR case.
    void register_uri(const std::string& id, std::string value, bool expandable = false) {
        app.hub().app_icons().register_icon_uri(id, RegisteredString{std::move(value), expandable});
    }
    os::IconImage read_back(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return MUST(os::decode_icon_png(bytes));
    }

    NotifyApp app;
    // Declared after app, so the capture starts once the application is up and ends before it is
    // torn down.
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
    app.hub().app_icons().register_icon_uri(id, std::nullopt);
    // With the registration gone and nothing in the Apps folder, the cached file is the one source
    // left, so getting the same path shows that the cache was used.
    EXPECT_EQ(os::render_to_cache(app.handle(), id), path);
}

TEST_F(SenderIcons, AWhiteOrClearIconBecomesABlackSilhouette) {
    auto id = app_id("White.App");
    auto icon = solid_icon(2, 2, {255, 255, 255, 128});
    // Bytes 4 to 7 are the second pixel. Its red becomes 9 and its alpha 0: a pixel that nobody
    // can see must not make the icon count as coloured.
    icon.rgba[7] = 0; // one clear pixel, coloured but invisible
    icon.rgba[4] = 9;
    register_uri(id, write_png("w.png", icon).string());
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    auto stored = read_back(*path);
    // Colour goes to black while alpha stays as it was, 128 for three pixels and 0 for the second.
    // The stray red 9 is gone as well.
    EXPECT_EQ(stored.rgba, (std::vector<std::uint8_t>{0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 128}));
}

TEST_F(SenderIcons, ExpandableValuesAndResourceUrisLeadToTheFile) {
    auto id = app_id("Expanded.App");
    write_png("e.png", solid_icon(1, 1, {1, 2, 3, 255}));
    env::set("MERIVANE_ICON_TEST_DIR", files().string());
    register_uri(id, "%MERIVANE_ICON_TEST_DIR%/e.png", true);
    // A non-fatal check, so the variable is unset below even when drawing fails and later tests do
    // not inherit it.
    EXPECT_TRUE(os::render_to_cache(app.handle(), id));
    env::unset("MERIVANE_ICON_TEST_DIR");

    // ms-resource://H: the indirect string over the system's SystemResources\H\H.pri.
    auto system = app.data_folder().parent_path() / "Windows" / "System32";
    env::set("MERIVANE_SYSTEM_DIR", system.string());
    auto resource = app_id("Resource.App");
    register_uri(resource, "ms-resource://Host/Files/icon.png");
    const auto indirect = "@{" + (system.parent_path() / "SystemResources" / "Host" / "Host.pri").string() + "?ms-resource://Host/Files/icon.png}";
    app.hub().app_icons().set_indirect_string(indirect, write_png("r.png", solid_icon(1, 1, {5, 5, 5, 255})).string());
    EXPECT_TRUE(os::render_to_cache(app.handle(), resource));
    app.hub().app_icons().set_indirect_string(indirect, std::nullopt);
    env::unset("MERIVANE_SYSTEM_DIR");
}

TEST_F(SenderIcons, UnusableSourcesGiveNoIcon) {
    auto none = app_id("None.App");
    EXPECT_FALSE(os::render_to_cache(app.handle(), none));
    EXPECT_TRUE(log.contains("[read_icon] `" + none + "` has no registered IconUri"));

    auto wide = app_id("Wide.App");
    // An image 1025 pixels wide can be encoded but is refused when it is decoded, and the log
    // gives the same message as for bytes that are not a PNG.
    register_uri(wide, write_png("wide.png", solid_icon(1025, 1, {1, 2, 3, 255})).string());
    EXPECT_FALSE(os::render_to_cache(app.handle(), wide));
    EXPECT_TRUE(log.contains("[decode] icon is not a PNG: "));

    auto big = app_id("Big.App");
    auto big_path = files() / "big.png";
    // One byte more than 1 MiB (1048576 + 1). The content is no PNG either, so the log line is
    // what shows that the file was refused while being read and not later by the decoder.
    std::ofstream(big_path, std::ios::binary) << std::string(1048577, 'x');
    register_uri(big, big_path.string());
    EXPECT_FALSE(os::render_to_cache(app.handle(), big));
    EXPECT_TRUE(log.contains("[read_icon_at] `" + big_path.string() + "` is not read: invalid data"));

    auto linked = app_id("Linked.App");
    auto link = files() / "link.png";
    // The target is a small opaque icon that could be drawn by itself, so the refusal comes from
    // the path being a symbolic link.
    fs::create_symlink(write_png("target.png", solid_icon(1, 1, {1, 2, 3, 255})), link);
    register_uri(linked, link.string());
    EXPECT_FALSE(os::render_to_cache(app.handle(), linked));

    auto remote = app_id("Remote.App");
    register_uri(remote, "https://example.org/icon.png");
    EXPECT_FALSE(os::render_to_cache(app.handle(), remote));
    EXPECT_TRUE(log.contains("[read_icon_at] IconUri `https://example.org/icon.png` leads to no local file"));

    auto broken = app_id("Broken.App");
    // This failure applies to IconUri reads of the whole hub, not to one id, and is therefore
    // lifted again right after the check.
    app.hub().app_icons().fail_icon_uri_reads("access denied");
    EXPECT_FALSE(os::render_to_cache(app.handle(), broken));
    EXPECT_TRUE(log.contains("[read_icon] IconUri of `" + broken + "` is not read: access denied"));
    app.hub().app_icons().fail_icon_uri_reads(std::nullopt);

    // Passes when the icons folder was never created and also when it exists but is empty; a file
    // left by any of the refused sources would fail it.
    EXPECT_FALSE(fs::exists(app.data_folder() / "notifications" / "icons") && !fs::is_empty(app.data_folder() / "notifications" / "icons"));
}

TEST_F(SenderIcons, OneDrawingPerAppAtATimeAndNoneForANul) {
    auto id = app_id("Busy.App");
    register_uri(id, write_png("b.png", solid_icon(1, 1, {1, 2, 3, 255})).string());
    {
        // The claim is held by this object until the block ends. Meanwhile a second claim and a
        // drawing of the same id are both refused, although the registered icon is fine.
        auto claim = os::claim_icon_render(app.handle(), id);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(os::claim_icon_render(app.handle(), id));
        EXPECT_FALSE(os::render_to_cache(app.handle(), id));
        EXPECT_TRUE(log.contains("[render_to_cache] `" + id + "` is still being drawn"));
    }
    EXPECT_TRUE(os::render_to_cache(app.handle(), id)) << "the claim was released";

    // The explicit length 7 keeps the NUL and the "App" behind it; without it the id would be
    // plain "Nul".
    const std::string nul("Nul\0App", 7);
    EXPECT_FALSE(os::render_to_cache(app.handle(), nul));
    // The claim can be taken, so the refused drawing above left none behind. This one is a
    // temporary and is released at once.
    EXPECT_TRUE(os::claim_icon_render(app.handle(), nul)) << "no drawing was started";
}

// The drawings in progress are the application's: a claim in one leaves the other free to draw.
TEST_F(SenderIcons, AClaimHoldsBackOnlyItsOwnApplication) {
    auto id = app_id("Shared.App");
    // A second application in the same process, used with the very same id, to show that claims
    // are not kept in a table shared by the process.
    NotifyApp other;
    auto claim = os::claim_icon_render(app.handle(), id);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(os::claim_icon_render(app.handle(), id));
    EXPECT_TRUE(os::claim_icon_render(other.handle(), id)) << "the other application draws nothing of this id";
}

// The Apps folder's bitmaps: blue, green, red, alpha per pixel, rows top to bottom.
platform::shell::stand_in::ShellBitmap shell_bitmap(std::int32_t w, std::int32_t h, std::vector<std::uint8_t> bgra) {
    // The fourth field stays empty for a bitmap that can be copied completely. The TooFewLines row
    // below sets it to 1 on a bitmap two lines high.
    return {w, h, std::move(bgra), std::nullopt};
}

// With 42 as the second field the app's own bitmap is used. The fallback table shows the other
// outcomes: 7 is logged as having no icon of its own, 0 as no system icon found.
platform::shell::stand_in::AppsFolderApp own_icon_app(platform::shell::stand_in::ShellBitmap bitmap) {
    return {std::nullopt, 42, std::move(bitmap)};
}

TEST_F(SenderIcons, TheAppsFolderPictureComesFirstUnpremultipliedAndInRgbaOrder) {
    auto id = app_id("Shell.App");
    // A usable registration is present too, with other colours, so the pixels compared below tell
    // which of the two sources was drawn.
    register_uri(id, write_png("reg.png", solid_icon(2, 1, {1, 1, 1, 255})).string());
    // Premultiplied: (255, 0, 0) at half alpha is stored as 128; a clear pixel keeps its colour.
    app.hub().apps_folder().set_app(
        id, own_icon_app(shell_bitmap(2, 1, {0, 0, 128, 128, /**/ 10, 20, 30, 255})));
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    // The first pixel comes back as red 128 * 255 / 128 = 255 with alpha still 128. The second is
    // opaque, so only its order changes, from blue 10, green 20, red 30 to 30, 20, 10.
    EXPECT_EQ(read_back(*path).rgba, (std::vector<std::uint8_t>{255, 0, 0, 128, 30, 20, 10, 255}))
        << "the registration's icon was used";
    EXPECT_EQ(app.hub().apps_folder().live_handles(), 0u);
    EXPECT_EQ(app.hub().apps_folder().com_initializations_open(), 0);
}

TEST_F(SenderIcons, AnAppsFolderBitmapWithoutAlphaIsOpaque) {
    auto id = app_id("Opaque.App");
    // Alpha is 0 in every pixel here. Taken literally the icon would be invisible, so such a
    // bitmap counts as one without alpha and is stored with 255: {1, 2, 3, 0} becomes {3, 2, 1,
    // 255}.
    app.hub().apps_folder().set_app(id, own_icon_app(shell_bitmap(1, 2, {1, 2, 3, 0, /**/ 4, 5, 6, 0})));
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    EXPECT_EQ(read_back(*path).rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

// One way for the Apps folder to yield no icon. The app and the COM failure are set independently,
// so a row can have a good bitmap that is never reached because COM does not start.
struct AppsFolderFallbackCase {
    std::string name;
    std::optional<platform::shell::stand_in::AppsFolderApp> app; // none: not in the Apps folder
    std::optional<Error> com_failure;
    std::string logged; // "<level> <message>", "{id}" standing for the app's id
};
void PrintTo(const AppsFolderFallbackCase& c, std::ostream* os) { *os << c.name; }

// The fixture's base is a plain Test, so the parameter is added through WithParamInterface and the
// helpers of SenderIcons stay usable.
class AppsFolderFallbacks : public SenderIcons, public ::testing::WithParamInterface<AppsFolderFallbackCase> {};

// Whatever fails in the Apps folder, the registration's icon is drawn, the failure is logged at
// its level, and every handle and COM initialisation is released.
TEST_P(AppsFolderFallbacks, FallBackToTheRegistration) {
    const auto& c = GetParam();
    auto id = app_id("Fallback.App");
    auto registered = solid_icon(1, 1, {9, 99, 199, 255});
    register_uri(id, write_png("fb.png", registered).string());
    if (c.app) app.hub().apps_folder().set_app(id, *c.app);
    app.hub().apps_folder().fail_com_initialize(c.com_failure);
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    EXPECT_EQ(read_back(*path).rgba, registered.rgba);
    // The parameter is const and the id is known only at run time, so the placeholder is filled in
    // on a copy. It replaces the first "{id}", four characters long; a row with two would keep the
    // second.
    std::string logged = c.logged;
    if (auto at = logged.find("{id}"); at != std::string::npos) logged.replace(at, 4, id);
    EXPECT_TRUE(log.contains(logged)) << logged;
    EXPECT_EQ(app.hub().apps_folder().live_handles(), 0u);
    EXPECT_EQ(app.hub().apps_folder().com_initializations_open(), 0);
}

using platform::shell::shell_failure;
using platform::shell::stand_in::AppsFolderApp;
std::vector<AppsFolderFallbacks::ParamType> apps_folder_fallbacks_cases() {
    // An ordinary absence is logged at debug level: not in the folder, just the generic icon, or
    // 0x80070490 from the image step. Real failures are warnings. In TooFewLines all 8 bytes of
    // the 1 by 2 bitmap are there but one line is copied, which makes it unreadable instead of
    // half drawn.
    return {AppsFolderFallbackCase{"NotInTheFolder", std::nullopt, std::nullopt, "debug [read_icon] `{id}` is not in AppsFolder"},
            AppsFolderFallbackCase{"OnlyTheGenericIcon", AppsFolderApp{std::nullopt, 7, shell_bitmap(1, 1, {1, 2, 3, 255})},
                                   std::nullopt, "debug [read_icon] `{id}` has no icon of its own"},
            AppsFolderFallbackCase{"ItemRefused", AppsFolderApp{shell_failure(0x80070005, "Access is denied."), 42, {}}, std::nullopt,
                                   "warning [read_icon] AppsFolder failed for `{id}`: Access is denied. (0x80070005)"},
            AppsFolderFallbackCase{"NoSystemIcon", AppsFolderApp{std::nullopt, 0, {}}, std::nullopt,
                                   "warning [read_icon] AppsFolder failed for `{id}`: SHGetFileInfoW found no system icon (0x80004005)"},
            AppsFolderFallbackCase{"ImageNotFound", AppsFolderApp{std::nullopt, 42, fail(shell_failure(0x80070490, "Element not found."))},
                                   std::nullopt, "debug [read_icon] `{id}` is not in AppsFolder"},
            AppsFolderFallbackCase{"ImageFailed", AppsFolderApp{std::nullopt, 42, fail(shell_failure(0x8000FFFF, "Catastrophic failure"))},
                                   std::nullopt, "warning [read_icon] AppsFolder failed for `{id}`: Catastrophic failure (0x8000FFFF)"},
            AppsFolderFallbackCase{"TooFewLines",
                                   AppsFolderApp{std::nullopt, 42, platform::shell::stand_in::ShellBitmap{1, 2, {1, 2, 3, 255, 1, 2, 3, 255}, 1}},
                                   std::nullopt, "warning [read_icon] icon bitmap of `{id}` is unreadable"},
            AppsFolderFallbackCase{"NegativeHeight", AppsFolderApp{std::nullopt, 42, shell_bitmap(1, -1, {})}, std::nullopt,
                                   "warning [read_icon] icon bitmap of `{id}` is unreadable"},
            AppsFolderFallbackCase{"ComUnavailable", AppsFolderApp{std::nullopt, 42, shell_bitmap(1, 1, {1, 2, 3, 255})},
                                   shell_failure(0x8007000E, "Not enough memory resources are available to complete this operation."),
                                   "warning [read_icon] COM is unavailable: Not enough memory resources are available to complete this "
                                   "operation. (0x8007000E)"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, AppsFolderFallbacks, ::testing::ValuesIn(apps_folder_fallbacks_cases()));

TEST_F(SenderIcons, ComInAnotherModeStillReadsTheAppsFolderAndIsLeftAsItWas) {
    auto id = app_id("Mode.App");
    app.hub().apps_folder().set_app(id, own_icon_app(shell_bitmap(1, 1, {0, 0, 200, 255})));
    // This result means COM already runs on the thread in another mode. It is usable then, so the
    // folder is still read, but the failed call must not be paired with an uninitialise.
    app.hub().apps_folder().fail_com_initialize(platform::shell::shell_failure(platform::shell::kHresultChangedMode, "Cannot change thread mode after it is set."));
    auto path = os::render_to_cache(app.handle(), id);
    ASSERT_TRUE(path);
    EXPECT_EQ(read_back(*path).rgba, (std::vector<std::uint8_t>{200, 0, 0, 255}));
    EXPECT_EQ(app.hub().apps_folder().com_initializations_open(), 0) << "nothing to balance";
    EXPECT_FALSE(log.contains("COM is unavailable"));
}

// A path goes to the pages only as well-formed UTF-8: overlong forms and surrogates are refused too.
TEST(FrontendIconPath, OnlyWellFormedUtf8Paths) {
    EXPECT_EQ(os::to_frontend_path("/icons/caf\xC3\xA9.png"), std::optional<std::string>("/icons/caf\xC3\xA9.png"));
    // In order: a byte that never occurs in UTF-8, an overlong form of the slash, the surrogate
    // U+D800, and a sequence for U+110000, just past the last code point.
    for (const std::string& bad : {std::string("/icons/\xFF.png"), std::string("/icons/\xC0\xAF.png"),
                                  std::string("/icons/\xED\xA0\x80.png"), std::string("/icons/\xF4\x90\x80\x80.png")})
        EXPECT_EQ(os::to_frontend_path(bad), std::nullopt) << ::testing::PrintToString(bad);
}

TEST(ShellDibBits, RefuseNegativeSizesAndIncompleteCopies) {
    namespace shell = platform::shell;
    shell::AppsFolder folder;
    const std::string id = "Dib.App." + std::to_string(::getpid());
    // The four bytes of a pixel are equal and differ between pixels, so the copied bytes show
    // which pixels were taken and in what order.
    folder.set_app(id, own_icon_app(shell_bitmap(2, 2, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4})));
    auto item = folder.item(id);
    ASSERT_TRUE(item);
    auto made = folder.item_icon_bitmap(*item, 64);
    ASSERT_TRUE(made);
    const shell::Hbitmap bitmap = *made;
    auto dc = folder.create_memory_dc();
    EXPECT_FALSE(folder.get_dib_bits(dc, bitmap, -1, 2));
    EXPECT_FALSE(folder.get_dib_bits(dc, bitmap, 2, -2));
    EXPECT_FALSE(folder.get_dib_bits(dc, bitmap, 2, 3)) << "the bitmap has two lines, not three";
    EXPECT_EQ(folder.get_dib_bits(dc, bitmap, 2, 2), (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}));
    EXPECT_EQ(folder.get_dib_bits(dc, bitmap, 1, 1), (std::vector<std::uint8_t>{1, 1, 1, 1})) << "one line of one pixel";
    folder.delete_memory_dc(dc);
    // The bitmap still exists at this point, so the refusal is due to the released context alone.
    EXPECT_FALSE(folder.get_dib_bits(dc, bitmap, 2, 2)) << "a released context copies nothing";
    folder.delete_bitmap(bitmap);
    EXPECT_FALSE(folder.bitmap_size(bitmap));
    folder.set_app(id, std::nullopt);
}

// Two applications in one process: what one's Apps folder and registrations hold, the other's
// senders do not get, and handles or COM left open in one are not counted in the other.
TEST(SenderIconsOfTwoApplications, EachDrawsFromItsOwnSystemStandIns) {
    NotifyApp first;
    NotifyApp second;
    const std::string id = "Two.App." + std::to_string(::getpid());
    first.hub().apps_folder().set_app(id, own_icon_app(shell_bitmap(1, 1, {0, 0, 200, 255})));
    EXPECT_TRUE(os::render_to_cache(first.handle(), id));
    EXPECT_FALSE(os::render_to_cache(second.handle(), id)) << "the second application's Apps folder does not hold it";
    second.hub().app_icons().fail_icon_uri_reads("access denied");
    const std::string other = id + ".Other";
    first.hub().apps_folder().set_app(other, own_icon_app(shell_bitmap(1, 1, {0, 200, 0, 255})));
    EXPECT_TRUE(os::render_to_cache(first.handle(), other)) << "a failure injected in the second is not the first's";
    auto folder = first.hub().apps_folder().item(other);
    ASSERT_TRUE(folder);
    auto held = first.hub().apps_folder().create_memory_dc();
    // The item held above does not count as a handle; the one counted is the memory context.
    EXPECT_EQ(first.hub().apps_folder().live_handles(), 1u);
    EXPECT_EQ(second.hub().apps_folder().live_handles(), 0u);
    first.hub().apps_folder().delete_memory_dc(held);
}

} // namespace
} // namespace merivane::notifications::testing
