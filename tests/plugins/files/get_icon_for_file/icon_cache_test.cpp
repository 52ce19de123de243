/*
 * Checks the icon lookup from the bottom up: the key built from an application path, the program
 * found for an extension, the PNG generated for a program, and the cache that combines these with
 * a manifest kept in a folder. The shell object answers with what a test has put into it, so the
 * same program file can have no icon, a generic one or its own. Cache cases count generator runs
 * through a shared counter. A second cache over the same folder plays a restarted process: it has
 * nothing in memory, so what it knows must come from disk.
 */
#include "plugins/files/get_icon_for_file/icon_cache/cache.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/shell/icons.hpp"
#include "plugins/files/get_icon_for_file/icon_cache/manifest.hpp"
#include "plugins/files/get_icon_for_file/icon_files.hpp"
#include "plugins/files/temp_tree.hpp"

namespace merivane::files {
namespace {

using platform::shell::RgbaImage;
using platform::shell::ShellIcon;
using testing::TempTree;

// Each byte, alpha included, gets the same value, so two images are equal exactly when size and
// shade agree. The cast widens before the multiplication and keeps the byte count in size_t: 48 by
// 48 gives 9216 bytes.
RgbaImage image(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, shade)};
}

// The key is a 3-character version prefix and 22 characters of the URL-safe base64 alphabet, which
// can stand in a file name unescaped. Quotes, outer blanks, letter case, doubled slashes, "."
// parts and a trailing slash must not change it, or one program would get several entries and icon
// files.
TEST(AppKeyTest, SameApplicationSameKey) {
    auto key = app_key("/opt/App/bin/tool");
    EXPECT_EQ(key.size(), 25u);
    EXPECT_TRUE(key.starts_with("v4_"));
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 3),
              std::string::npos);
    for (auto variant : {"  \"/opt/app/bin/TOOL\" ", "/opt//app/./bin/tool", "/OPT/APP/BIN/TOOL/"})
        EXPECT_EQ(app_key(variant), key) << variant;
    EXPECT_NE(app_key("/opt/app/bin/tool2"), key);
}

// The program file is plain text and holds no icon. It supplies only a path that exists and can be
// changed, while the icons for that path come from the setters of the shell object.
class IconTest : public ::testing::Test {
protected:
    TempTree tmp;
    std::shared_ptr<platform::shell::ShellIcons> shell = std::make_shared<platform::shell::ShellIcons>();
    std::string folder() { return tmp.path("app_icons"); }
    void SetUp() override { tmp.write("bin/editor", "binary"); }
};

// The extension is matched with its case: ".Txt" was registered, so ".txt" fails with 201. A name
// without a dot and a name whose only dot leads it both count as having no extension and fail
// earlier, with 200.
TEST_F(IconTest, AppForPathByExtension) {
    shell->set_program_for_extension(".Txt", "/usr/bin/editor");
    EXPECT_EQ(get_app_for_path(*shell, "/a/b.Txt").value(), "/usr/bin/editor");
    EXPECT_EQ(types::record_of(get_app_for_path(*shell, "/a/b.txt").error()), (types::Error{201, "AssocQueryStringW failed"}));
    for (auto p : {"/a/Makefile", "/a/.profile"})
        EXPECT_EQ(types::record_of(get_app_for_path(*shell, p).error()), (types::Error{200, "Can't get extension"})) << p;
}

// Runs the generator three times on one program and changes the shell's answers in between. No
// icons at all gives 207, only an icon equal to a generic one gives 213, and an icon of its own
// gives a file.
TEST_F(IconTest, GeneratesLargestNonGenericIconAsPng) {
    auto app = tmp.path("bin/editor");
    EXPECT_EQ(types::record_of(generate_icons_for_app(*shell, folder(), "v4_k", app).error()),
              (types::Error{207, "No icons in resources: " + app}));
    shell->set_generic_program_icons({image(32, 32, 9)});
    shell->set_shell_file_icons(app, {{image(32, 32, 9), ""}});
    EXPECT_EQ(generate_icons_for_app(*shell, folder(), "v4_k", app).error().code(), 213);

    // The 2048 icon is passed over although it is the largest, and of the rest 48 beats 16. Shades
    // 2 and 4 tell the two 48 icons apart in the pixel comparison.
    shell->set_resource_icons(app, {{image(2048, 2048, 1), ""}, {image(48, 48, 2), ""}, {image(16, 16, 3), ""},
                                              {image(48, 48, 4), ""}});
    auto icons = generate_icons_for_app(*shell, folder(), "v4_k", app);
    ASSERT_TRUE(icons.has_value()) << icons.error().render();
    ASSERT_EQ(icons->size(), 1u);
    EXPECT_EQ((*icons)[0].path, folder() + "/v4_k_48x48.png");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, (*icons)[0].path.c_str()));
    // Reading the header sets the format from the file, so RGBA has to be requested after that
    // call and before PNG_IMAGE_SIZE, which derives the buffer size from it.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(png.width, 48u);
    EXPECT_EQ(pixels, image(48, 48, 2).pixels); // the earlier of two equal sizes
    EXPECT_EQ(testing::count_prefixed(folder(), ".tmp_icon_"), 0);
}

// Without a test's list the shell's own generic program icon is loaded, so a program that only
// has it gets no icon of its own.
TEST_F(IconTest, TheShellsGenericProgramIconIsFilteredOut) {
    platform::shell::ShellIcons fresh;
    const auto generic = fresh.generic_program_icons();
    // Fatal on a mismatch, because both elements are indexed below.
    ASSERT_EQ(generic.size(), 2u) << "the generic-icon filter is off";
    auto app = tmp.path("bin/editor");
    fresh.set_resource_icons(app, {{generic[0], ""}, {generic[1], ""}});
    EXPECT_EQ(types::record_of(generate_icons_for_app(fresh, folder(), "v4_k", app).error()),
              (types::Error{213, "Only generic executable icons found"}));
    // The filter works icon by icon: a generic icon beside the program's own one is dropped
    // without failing the program.
    fresh.set_resource_icons(app, {{generic[0], ""}, {image(24, 24, 5), ""}});
    auto own = generate_icons_for_app(fresh, folder(), "v4_k", app);
    ASSERT_TRUE(own) << own.error().render();
    EXPECT_EQ((*own)[0].path, folder() + "/v4_k_24x24.png");
}

class IconCacheTest : public IconTest {
protected:
    // Atomic because eight threads ask one cache at the same time in the concurrency case.
    std::atomic<int> generations{0};
    // Each call builds a cache with empty memory over the same folder, shell and counter. The
    // callbacks hold this fixture by pointer, so a cache must not outlive the test.
    std::unique_ptr<IconCache> cache() {
        return std::make_unique<IconCache>(IconCache::Options{
            [this]() -> Result<std::string> { return folder(); },
            [this](const std::string& f, const std::string& k, const std::string& p) {
                ++generations;
                return generate_icons_for_app(*shell, f, k, p);
            },
            shell});
    }
    types::IconManifest manifest() { return load_manifest(folder() + "/manifest.json"); }
};

// The second request is answered from memory and the one through a new cache from the manifest,
// with the same code and message each time, and the counter stays at 1 throughout.
TEST_F(IconCacheTest, FailureIsRememberedUntilTheFileChanges) {
    auto app = tmp.path("bin/editor");
    auto c = cache();
    auto first = c->get_icon_for_app(app);
    EXPECT_EQ(types::record_of(first.error()), (types::Error{207, "No icons in resources: " + app}));
    EXPECT_EQ(types::record_of(c->get_icon_for_app(app).error()), types::record_of(first.error()));
    EXPECT_EQ(generations.load(), 1);
    EXPECT_EQ(types::record_of(cache()->get_icon_for_app(app).error()), types::record_of(first.error())); // a new process reads the manifest
    EXPECT_EQ(generations.load(), 1);

    // The file grows from 6 to 16 bytes along with its new icon. The old cache object is asked
    // again, so the failure it holds in memory has to give way without a restart.
    shell->set_resource_icons(app, {{image(32, 32, 5), ""}});
    tmp.write("bin/editor", "a changed binary");
    auto icons = c->get_icon_for_app(app);
    ASSERT_TRUE(icons.has_value());
    EXPECT_EQ(generations.load(), 2);
    EXPECT_EQ(manifest().entries.at(app_key(app)).status, types::IconEntryStatus::Ready);
}

// A path that names no file is refused before generation and leaves no record, whereas a program
// without icons is recorded as failed. The explicit length 5 keeps the NUL in the string; without
// it the literal would end there and add nothing.
TEST_F(IconCacheTest, InvalidPathLeavesManifestUnwritten) {
    auto c = cache();
    EXPECT_EQ(types::record_of(c->get_icon_for_app(tmp.path("nope")).error()),
              (types::Error{503, "Invalid application path: " + tmp.path("nope")}));
    EXPECT_EQ(types::record_of(c->get_icon_for_app("").error()), (types::Error{503, "Invalid application path: "}));
    // Cut at the NUL it would name the existing application file.
    const std::string held = tmp.path("bin/editor") + std::string("\0.exe", 5);
    EXPECT_EQ(types::record_of(c->get_icon_for_app(held).error()), (types::Error{503, "Invalid application path: " + held}));
    EXPECT_FALSE(std::filesystem::exists(folder() + "/manifest.json"));
    EXPECT_EQ(generations.load(), 0);
}

TEST_F(IconCacheTest, ConcurrentRequestsGenerateOnceAndStaleSizesGo) {
    auto app = tmp.path("bin/editor");
    shell->set_resource_icons(app, {{image(32, 32, 5), ""}});
    {
        auto c = cache();
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { ok += c->get_icon_for_app(app).has_value(); });
        // The threads use c and ok by reference, so they must be finished before the counts are
        // read and the scope ends.
        for (auto& t : threads) t.join();
        EXPECT_EQ(ok.load(), 8);
        EXPECT_EQ(generations.load(), 1);
    }
    // A new process, a changed file with a bigger icon: regenerated, the old size removed.
    shell->set_resource_icons(app, {{image(64, 64, 6), ""}});
    tmp.write("bin/editor", "new build");
    auto icons = cache()->get_icon_for_app(app).value();
    EXPECT_EQ(icons[0].width, 64u);
    EXPECT_FALSE(std::filesystem::exists(folder() + "/" + app_key(app) + "_32x32.png"));
    EXPECT_TRUE(std::filesystem::exists(folder() + "/" + app_key(app) + "_64x64.png"));
    // The warm-up of a new process loads the valid entry without generating.
    auto warm = cache();
    // Only the first path has a usable entry, hence 1; the missing one is skipped without an
    // error. The 2 expected next is one run for each build of the file.
    EXPECT_EQ(warm->warm({app, tmp.path("nope")}), 1u);
    EXPECT_EQ(generations.load(), 2);
    std::filesystem::resize_file(folder() + "/" + app_key(app) + "_64x64.png", 0); // an emptied icon file
    EXPECT_EQ(cache()->warm({app}), 0u);
}

// A manifest of another version reads as empty rather than as an error. The single entry at the
// end is the failed lookup, recorded in the new format.
TEST_F(IconCacheTest, ForeignVersionIsDiscardedAndRewrittenAsFour) {
    tmp.write("app_icons/manifest.json", R"({"version":3,"entries":{}})");
    EXPECT_TRUE(manifest().entries.empty());
    // No such program: the lookup fails, and the manifest is rewritten on the way.
    EXPECT_FALSE(cache()->get_icon_for_app(tmp.path("bin/editor")));
    auto text = testing::read_file(folder() + "/manifest.json");
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 4,")) << text;
    EXPECT_EQ(manifest().entries.size(), 1u);
}

TEST_F(IconCacheTest, SweepRemovesMalformedIconsAndOtherProcessesTemporaries) {
    auto good = app_key("/x") + "_48x48.png";
    tmp.write("app_icons/" + good, "png");
    tmp.write("app_icons/" + app_key("/x") + "_0x48.png", "png");
    tmp.write("app_icons/v3_AAAAAAAAAAAAAAAAAAAAAA_48x48.png", "png");
    tmp.write("app_icons/.tmp_icon_" + app_key("/x") + "_48x48_1_0.tmp", "old");
    // The number after the size is a process id. The file above carries 1 and is removed; this one
    // carries the test's own id and stays, since a file of the running process may still be in
    // use.
    auto mine = ".tmp_icon_" + app_key("/x") + "_48x48_" + std::to_string(::getpid()) + "_0.tmp";
    tmp.write("app_icons/" + mine, "mine");
    tmp.write("app_icons/manifest.json.tmp_1_2", "m");
    sweep_icon_folder(folder());
    std::set<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(folder())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{good, mine, "manifest.json.tmp_1_2"}));
}

TEST_F(IconTest, TwoCachesOverTheirOwnShellsDoNotShareAssociationsOrIcons) {
    auto app = tmp.path("bin/editor");
    auto other_shell = std::make_shared<platform::shell::ShellIcons>();
    shell->set_program_for_extension(".mvdoc", app);
    shell->set_resource_icons(app, {{image(32, 32, 5), ""}});
    auto folder_of = [this](std::string name) {
        return [this, name]() -> Result<std::string> { return tmp.path(name); };
    };
    // With a null generator the cache still produces an icon, so no callback is needed outside the
    // counting cases.
    IconCache mine({folder_of("mine"), nullptr, shell});
    IconCache other({folder_of("other"), nullptr, other_shell});
    auto icons = mine.get_icon_for_file("/docs/a.mvdoc");
    ASSERT_TRUE(icons.has_value()) << icons.error().render();
    EXPECT_EQ((*icons)[0].width, 32u);
    EXPECT_EQ(types::record_of(other.get_icon_for_file("/docs/a.mvdoc").error()), (types::Error{201, "AssocQueryStringW failed"}));
    other_shell->set_program_for_extension(".mvdoc", app);
    EXPECT_EQ(types::record_of(other.get_icon_for_app(app).error()), (types::Error{207, "No icons in resources: " + app}));
}

} // namespace
} // namespace merivane::files
