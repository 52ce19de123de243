/*
 * Drives the favicon download path with a scripted page, a temporary folder and host callbacks
 * that record what they receive. A test scripts the page host's image answers, calls download_next
 * with a target and candidate URLs, and checks which requests the host saw. Work given to the
 * spawn callback is only queued, so a downloaded file and its event appear after run_spawned,
 * while a cached icon is announced during download_next itself. Each fixture test has its own
 * folder and its own Favicons state, so cache files and failed URLs do not carry over from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "page_doubles.hpp"
#include "plugins/browser/favicon/favicon.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser::favicon {
namespace {

namespace fs = std::filesystem;
namespace engine = platform::engine;
using browser::testing::PageBrowser;

// Gives every pixel the same four bytes, all different, so a swapped channel order shows up when
// the file is read back. Alpha is 0x80 rather than opaque, so scaling the colours by alpha would
// show as well. A 16x8 image holds 16 * 8 * 4 = 512 bytes.
engine::DecodedImage solid_image(int w, int h) {
    engine::DecodedImage image{w, h, std::string(static_cast<std::size_t>(w * h * 4), '\0')};
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = '\x10';
        image.rgba[i + 1] = '\x20';
        image.rgba[i + 2] = '\x30';
        image.rgba[i + 3] = '\x80';
    }
    return image;
}

struct PngInfo {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    std::vector<std::uint8_t> first_pixel;
};
// Reads only the header and the first row, enough to check size, format and one pixel. An
// unopenable file and data that libpng rejects both give nullopt, so a test can use the result as
// a check that the file is a PNG.
std::optional<PngInfo> read_png(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. It must be
    // set before the first read, because the read calls below return no error code.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return std::nullopt;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    PngInfo out{png_get_image_width(png, info), png_get_image_height(png, info), png_get_bit_depth(png, info),
                png_get_color_type(png, info), {}};
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    png_read_row(png, row.data(), nullptr);
    // Takes pixel (0, 0). The row must hold at least four bytes, which one 8-bit RGBA pixel
    // already fills.
    out.first_pixel.assign(row.begin(), row.begin() + 4);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

class FaviconFixture : public ::testing::Test {
protected:
    std::shared_ptr<Favicons> favicons;
    void SetUp() override {
        // The process id keeps parallel test runs apart and the test name keeps tests within one
        // run apart.
        folder = fs::temp_directory_path() / ("merivane-favicons-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an aborted run could otherwise turn an expected miss into a cache hit.
        fs::remove_all(folder);
        favicons = std::make_shared<Favicons>(host());
    }
    // The callbacks capture the fixture and read its fields when called, so a test can set
    // folder_fails after the Favicons object was built. They must not be called once the fixture
    // is gone.
    FaviconHost host() {
        return {
            .favicons_path = [this]() -> Result<fs::path> {
                if (folder_fails) return fail("no local data folder");
                // The folder is created only when the code asks for it. A test that places files
                // before the first download has to create it itself.
                fs::create_directories(folder);
                return folder;
            },
            .spawn = [this](std::function<void()> task) { spawned.push_back(std::move(task)); },
            .emit_favicon = [this](const types::events::EventFaviconData& d) { events.push_back("tab " + d.id + " " + d.favicon_path); },
            .emit_popup_header = [this](const types::events::EventPopupHeaderData& d) {
                // An icon update for a popup has to leave url, title and presentation unset, so
                // that it carries nothing but the icon path for its parent.
                EXPECT_TRUE(d.active);
                EXPECT_FALSE(d.url || d.title || d.presentation);
                events.push_back("popup " + d.parent_id + " " + d.favicon_path.value_or(""));
            },
        };
    }
    void TearDown() override {
        favicons.reset();
        fs::remove_all(folder);
    }
    // The queue is moved out before the loop, so a task that spawns another one appends to an
    // empty vector instead of disturbing the iteration. Such a new task waits for the next call.
    void run_spawned() {
        auto tasks = std::move(spawned);
        spawned.clear();
        for (auto& t : tasks) t();
    }
    // Uses the same path function as the code under test. The naming rule itself is pinned with
    // literal values in FaviconCacheNames.
    std::string cached(const std::string& url) { return favicon_cache_path(folder, url).string(); }

    fs::path folder;
    bool folder_fails = false;
    std::vector<std::function<void()>> spawned;
    std::vector<std::string> events;
    engine::Ref<PageBrowser> page = engine::make_ref<PageBrowser>();
};

TEST(FaviconCacheNames, AreTheSha256OfTheUrl) {
    // "abc" is the well-known SHA-256 test input. The name is the digest in 64 lowercase hex
    // digits, so characters of a URL such as slashes never reach the file system.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(favicon_cache_path("/f", "abc"), fs::path("/f/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.png"));
}

TEST(FaviconFreshness, SevenDaysExactlyIsFreshAnyMoreIsStale) {
    const auto now = fs::file_time_type::clock::now();
    // The limit is inclusive: an age equal to kFaviconFreshFor is fresh and one nanosecond more is
    // stale.
    EXPECT_TRUE(favicon_is_fresh(now - kFaviconFreshFor, now));
    EXPECT_FALSE(favicon_is_fresh(now - kFaviconFreshFor - std::chrono::nanoseconds(1), now));
    // A file time in the future gives a negative age, which counts as fresh.
    EXPECT_TRUE(favicon_is_fresh(now + std::chrono::hours(1), now));
}

TEST_F(FaviconFixture, AMissIsDownloadedWrittenAsRgbaPngAndPublished) {
    const std::string url = "https://site.example/favicon.png";
    page->page_host->images[url] = {200, solid_image(16, 8)};
    download_next(favicons, page, {FaviconTarget::Kind::Tab, "tab-1"}, {url});
    // The recorded string also shows that the favicon flag was set, that the size limit was 128
    // and that the engine's cache was not bypassed, since that would add " bypass".
    EXPECT_EQ(page->page_host->image_requests, std::vector<std::string>{url + " favicon 128"});
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_TRUE(events.empty()); // no file work on the main thread
    run_spawned();
    EXPECT_EQ(events, std::vector<std::string>{"tab tab-1 " + cached(url)});
    auto png = read_png(cached(url));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 16u);
    EXPECT_EQ(png->height, 8u);
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->color_type, PNG_COLOR_TYPE_RGBA);
    // The bytes come back exactly as solid_image wrote them, so the colours are stored without
    // being multiplied by alpha.
    EXPECT_EQ(png->first_pixel, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x80}));

    // A second page with the same icon is answered from the cache without a request.
    events.clear();
    // This page has no scripted images and nothing is run from the spawn queue, so the event below
    // can only come from the cached file, straight from download_next.
    auto other = engine::make_ref<PageBrowser>();
    download_next(favicons, other, {FaviconTarget::Kind::Popup, "tab-2"}, {url});
    EXPECT_TRUE(other->page_host->image_requests.empty());
    EXPECT_EQ(events, std::vector<std::string>{"popup tab-2 " + cached(url)});
}

TEST_F(FaviconFixture, AFailedCandidateIsSkippedForTheRestOfTheRun) {
    // The failed set lives as long as the fixture's favicon state.
    const std::string bad = "https://fail-once.example/missing.ico", good = "https://fail-once.example/ok.png";
    page->page_host->images[good] = {200, solid_image(2, 2)};
    // The bad URL is not scripted, so the host answers 404 inside the call and download_next goes
    // on to the good one. That makes two requests from a single call.
    download_next(favicons, page, {FaviconTarget::Kind::Tab, "t"}, {bad, good});
    EXPECT_EQ(page->page_host->image_requests.size(), 2u);
    EXPECT_TRUE(favicon_failed(*favicons, bad));
    run_spawned();
    // Without this the good icon would be served from the cache and the second round would make no
    // request to compare.
    fs::remove(cached(good));
    auto second = engine::make_ref<PageBrowser>();
    second->page_host->images[good] = {200, solid_image(2, 2)};
    merivane::testing::LogCapture log;
    download_next(favicons, second, {FaviconTarget::Kind::Tab, "t2"}, {bad, good});
    EXPECT_EQ(second->page_host->image_requests, std::vector<std::string>{good + " favicon 128"});
    EXPECT_TRUE(log.contains("is in the failed set, trying next candidate"));
    // An empty candidate list ends the search with a log line only.
    download_next(favicons, second, {FaviconTarget::Kind::Tab, "t2"}, {});
    EXPECT_TRUE(log.contains("download_next: no candidates left"));
}

TEST_F(FaviconFixture, AnotherApplicationsFailuresAreNotSkipped) {
    const std::string bad = "https://fail-elsewhere.example/missing.ico";
    download_next(favicons, page, {FaviconTarget::Kind::Tab, "t"}, {bad});
    ASSERT_TRUE(favicon_failed(*favicons, bad));
    // A second application's state over the same host: the candidate is tried again there.
    auto other = std::make_shared<Favicons>(*favicons->host());
    // The failed set belongs to the Favicons object and not to the process, so a new object over
    // the same host starts with an empty one.
    EXPECT_FALSE(favicon_failed(*other, bad));
    auto second = engine::make_ref<PageBrowser>();
    download_next(other, second, {FaviconTarget::Kind::Tab, "t2"}, {bad});
    EXPECT_EQ(second->page_host->image_requests, std::vector<std::string>{bad + " favicon 128"});
    EXPECT_TRUE(favicon_failed(*other, bad));
}

TEST_F(FaviconFixture, AStaleFileIsShownAndRefreshed) {
    const std::string url = "https://stale.example/i.png";
    fs::create_directories(folder);
    // The content is not a PNG, so the read at the end succeeds only if the refresh really
    // replaced the file.
    std::ofstream(cached(url)) << "old";
    // Eight days is past the seven-day limit, so the file counts as stale although it exists.
    fs::last_write_time(cached(url), fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    page->page_host->images[url] = {200, solid_image(4, 4)};
    download_next(favicons, page, {FaviconTarget::Kind::Tab, "tab-1"}, {url});
    // The first event shows the old file at once. The second one follows when the queued task has
    // written the new image.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(page->page_host->image_requests.size(), 1u);
    run_spawned();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(read_png(cached(url)));
}

TEST_F(FaviconFixture, ShortImagesMissingHostsAndFoldersAreLoggedOnly) {
    const auto target = folder / "x.png";
    fs::create_directories(folder);
    // A 4x4 image needs 4 * 4 * 4 = 64 bytes, so 10 are refused, and no target file may appear.
    auto refused = encode_favicon_png(*favicons, target, 4, 4, std::string(10, 'a'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "10 bytes is not 4x4 rgba");
    // The size here is 2^30 * 2^30 * 4 = 2^62 bytes. In 32-bit arithmetic that product would wrap
    // to 0 and the four bytes given would look sufficient, so the length check must use a wider
    // type or guard the multiplication.
    EXPECT_FALSE(encode_favicon_png(*favicons, target, 1 << 30, 1 << 30, "abcd"));
    EXPECT_FALSE(fs::exists(target));
    // Extra bytes are ignored; no temporary file is left.
    ASSERT_TRUE(encode_favicon_png(*favicons, target, 1, 1, "abcdEXTRA"));
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().extension(), ".png");

    merivane::testing::LogCapture log;
    // The page now returns a null host, so download_next can only log the candidate it could not
    // request.
    page->has_host = false;
    download_next(favicons, page, {FaviconTarget::Kind::Tab, "t"}, {"https://nohost.example/a.png", "https://nohost.example/b.png"});
    EXPECT_TRUE(log.contains("download: browser host is None for 'https://nohost.example/a.png'"));
    // The fixture's own error text must turn up in the log, which shows that the folder error is
    // passed on and not replaced.
    folder_fails = true;
    download_next(favicons, page, {FaviconTarget::Kind::Tab, "t"}, {"https://x.example/a.png"});
    EXPECT_TRUE(log.contains("download_next: no local data folder"));
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace merivane::browser::favicon
