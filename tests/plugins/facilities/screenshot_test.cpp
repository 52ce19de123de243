#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <png.h>

#include <atomic>
#include <thread>

#include "platform/engine/chromium_tab_rig.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/print_window.hpp"
#include "plugins/facilities/screenshot.hpp"
#include "facilities_fixture.hpp"
#include "testing/fake_calls.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::facilities {
namespace {

namespace win = platform::win;
namespace fs = std::filesystem;

constexpr std::string_view kApp = "6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b";
constexpr std::string_view kContext = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";

// Pixel (x, y) of a painted window: blue x, green y, red 0x11, alpha 0x80.
std::vector<std::uint32_t> pattern(std::int32_t width, std::int32_t height) {
    std::vector<std::uint32_t> pixels;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            pixels.push_back(0x80110000u | (static_cast<std::uint32_t>(y & 0xff) << 8) | static_cast<std::uint32_t>(x & 0xff));
    return pixels;
}

// Red, green, blue, alpha of the output pixel (col, row).
std::array<int, 4> rgba_at(const std::vector<std::uint8_t>& out, std::int32_t width, std::int32_t col, std::int32_t row) {
    const auto* p = out.data() + (static_cast<std::size_t>(row) * width + col) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(ScreenshotIds, UuidFormsAreAcceptedInLowerCase) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"6F1C2B7E-0D4A-4E59-9A7B-3C2D1E0F9A8B", std::string(kApp)},
        {"{6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b}", std::string(kApp)},
        {"urn:uuid:6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b", std::string(kApp)},
        {"6f1c2b7e0d4a4e599a7b3c2d1e0f9a8b", std::string(kApp)},
        {"../../etc/passwd", std::nullopt},
        {"6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8", std::nullopt},
        {"6f1c2b7e-0d4a-4e59-9a7b_3c2d1e0f9a8b", std::nullopt},
        {"6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8g", std::nullopt},
        {"{6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_uuid(text), expected) << text;
}

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::stand_in::reset();
        auto& p = testing::screenshot_peers();
        std::lock_guard lock(p.mutex);
        p.local_data = data.path();
        p.context_id = std::string(kContext);
        p.database_failure.reset();
        p.views.clear();
        p.queries.clear();
        p.awaiting_frame.clear();
    }
    void TearDown() override { win::stand_in::reset(); }
    win::Hwnd view(std::int32_t width, std::int32_t height) {
        auto window = win::stand_in::create_window({.rect = {0, 0, width, height}});
        shots.prints().paint(window, pattern(width, height));
        auto& p = testing::screenshot_peers();
        std::lock_guard lock(p.mutex);
        p.views[std::string(kApp)] = window;
        return window;
    }
    testing::ScratchFolder data{"shots"};
    // What the windows show to the captures the test makes itself.
    ScreenshotState shots;
};

// The database's failure is the failed save's cause: code 205, its whole chain in the text.
TEST(ScreenshotFailures, AFailedContextReadIsTheFailedSaveOverItsCause) {
    ScreenshotEnvironment env;
    env.local_data = []() -> Result<fs::path> { return fs::path("/nonexistent"); };
    env.query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
        return fail(Error::wrap("the read failed", Error("connection lost")));
    };
    merivane::testing::LogCapture log;
    EXPECT_TRUE(make_screenshot(merivane::testing::with_fakes(std::move(env)), std::string(kApp), "c", 0, 0, 4, 4).empty());
    EXPECT_TRUE(log.contains(
        R"([make_screenshot] error: Error { code: 205, message: "Failed to save screenshot: the read failed: connection lost" })"));
}

TEST_F(ScreenshotTest, FullWindowIsReadDirectlyAndCropsKeepTheirOrigin) {
    auto window = view(40, 30);
    auto full = capture_window(shots, window, 0, 0, 40, 30);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 40u * 30 * 4);
    EXPECT_EQ(rgba_at(*full, 40, 0, 0), (std::array<int, 4>{0x11, 0, 0, 0x80}));
    EXPECT_EQ(rgba_at(*full, 40, 39, 29), (std::array<int, 4>{0x11, 29, 39, 0x80}));

    auto crop = capture_window(shots, window, 10, 5, 4, 3);
    ASSERT_TRUE(crop);
    EXPECT_EQ(rgba_at(*crop, 4, 0, 0), (std::array<int, 4>{0x11, 5, 10, 0x80}));
    EXPECT_EQ(rgba_at(*crop, 4, 3, 2), (std::array<int, 4>{0x11, 7, 13, 0x80}));
    // Outside the window: black and transparent; a negative origin is accepted.
    auto outside = capture_window(shots, window, -2, 0, 4, 1);
    ASSERT_TRUE(outside);
    EXPECT_EQ(rgba_at(*outside, 4, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rgba_at(*outside, 4, 2, 0), (std::array<int, 4>{0x11, 0, 0, 0x80}));

    // A window with nothing to show is a failed print, never a picture of its own making.
    auto blank = win::stand_in::create_window({.rect = {0, 0, 40, 30}});
    {
        merivane::testing::LogCapture log;
        auto none = capture_window(shots, blank, 0, 0, 40, 30);
        ASSERT_FALSE(none);
        EXPECT_EQ(types::record_of(none.error()), (types::Error{204, "OS Error"}));
        EXPECT_TRUE(log.contains("[capture_window PrintWindow] Win32 error 21: The device is not ready."));
    }

    shots.prints().fail_next(1);
    auto failed = capture_window(shots, window, 0, 0, 1, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(types::record_of(failed.error()), (types::Error{204, "OS Error"}));
}

TEST_F(ScreenshotTest, AHighDpiWindowIsScaledDownToTheLogicalRectangle) {
    win::stand_in::set_monitor_dpi(144);
    auto window = view(400, 300);
    auto shot = capture_window(shots, window, 10, 20, 100, 50);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->size(), 100u * 50 * 4);
    // The source rectangle is (15, 30, 150, 75): output (c, r) samples (15 + 1.5c, 30 + 1.5r).
    EXPECT_EQ(rgba_at(*shot, 100, 0, 0), (std::array<int, 4>{0x11, 30, 15, 0x80}));
    EXPECT_EQ(rgba_at(*shot, 100, 2, 2), (std::array<int, 4>{0x11, 33, 18, 0x80}));
    EXPECT_EQ(rgba_at(*shot, 100, 99, 49), (std::array<int, 4>{0x11, 103, 163, 0x80}));
}

TEST_F(ScreenshotTest, PublishingWritesAPrivatePngAndReportsIt) {
    // A new context: its folder is made with the screenshots folder, both private.
    const auto folder = data.path() / std::string(kContext) / ".screenshots";
    const auto path = folder / ("preview-" + std::string(kApp) + ".png");
    std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x7f);
    auto first = publish_screenshot(path, "APP", 2, 2, pixels);
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(first->path, path.string());
    EXPECT_EQ(first->filename, path.filename().string());
    EXPECT_EQ(first->app_id, "APP");
    EXPECT_EQ(first->size, fs::file_size(path));
    EXPECT_GT(first->modified_ms, 0u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& made : {folder.parent_path(), folder}) {
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    std::ifstream in(path, std::ios::binary);
    std::string signature(8, '\0');
    in.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");

    // A short buffer and a missing data folder above the context fail; no temporary file stays
    // behind.
    EXPECT_FALSE(publish_screenshot(path, "APP", 3, 3, pixels));
    auto orphan = publish_screenshot(data.path() / "missing" / std::string(kContext) / ".screenshots" / "p.png", "APP", 2, 2, pixels);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().code(), 205);
    EXPECT_EQ(orphan.error().message(), "Failed to save screenshot: No such file or directory");
    EXPECT_FALSE(fs::exists(data.path() / "missing")) << "only the context folder is made";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ScreenshotTest, CommandAnswersPixelsAndPublishesOrAnswersAnEmptyBody) {
    fs::create_directories(data.path() / std::string(kContext));
    const auto window = view(64, 48);
    const std::string braced = "{6F1C2B7E-0D4A-4E59-9A7B-3C2D1E0F9A8B}";
    {
        // The view's window is found by the id as the page sends it.
        auto& p = testing::screenshot_peers();
        std::lock_guard lock(p.mutex);
        p.views[braced] = window;
    }
    auto app = testing::facilities_app();
    // The command prints through the application's own model of what the windows show.
    auto app_shots = app->handle().state<ScreenshotState>();
    ASSERT_NE(app_shots, nullptr);
    app_shots->prints().paint(window, pattern(64, 48));
    std::mutex mutex;
    std::vector<Json> events;
    app->handle().listen("screenshot-event", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        events.push_back(payload);
    });
    const auto args = [](std::string app_id, std::int32_t width) {
        return Json{{"appId", app_id}, {"captureId", "c1"}, {"cropX", 0}, {"cropY", 0}, {"cropWidth", width}, {"cropHeight", 8}};
    };

    auto shot = app->call("make_screenshot", args(braced, 16));
    ASSERT_TRUE(shot) << shot.error().dump();
    ASSERT_TRUE(shot->is_binary());
    EXPECT_EQ(shot->get_binary().size(), 16u * 8 * 4);
    EXPECT_EQ(rgba_at(shot->get_binary(), 16, 3, 2), (std::array<int, 4>{0x11, 2, 3, 0x80}));
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events[0]["app_id"], braced);
        EXPECT_EQ(events[0]["capture_id"], "c1");
        EXPECT_EQ(events[0]["result"]["status"], "ok");
        EXPECT_EQ(events[0]["result"]["data"]["filename"], "preview-" + std::string(kApp) + ".png");
    }
    {
        auto& p = testing::screenshot_peers();
        std::lock_guard lock(p.mutex);
        ASSERT_FALSE(p.queries.empty());
        EXPECT_EQ(p.queries[0], Json::array({std::string(kApp)}));
    }

    // Skipped or failed captures: an empty binary body, never an error.
    auto zero = app->call("make_screenshot", args(std::string(kApp), 0));
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->is_binary() && zero->get_binary().empty());
    auto not_uuid = app->call("make_screenshot", args("../x", 4));
    ASSERT_TRUE(not_uuid);
    EXPECT_TRUE(not_uuid->get_binary().empty());
    testing::screenshot_peers().context_id.reset();
    auto unknown = app->call("make_screenshot", args(std::string(kApp), 4));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->get_binary().empty());
    // Argument errors are the arm's.
    auto fraction = app->call("make_screenshot", Json{{"appId", kApp}, {"captureId", "c"}, {"cropX", 1.5}});
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error(), "invalid args `cropX` for command `make_screenshot`: invalid type: floating point `1.5`, expected i32");
    std::lock_guard lock(mutex);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ScreenshotTest, AViewWithoutAFrameSinceShownKeepsItsPreview) {
    fs::create_directories(data.path() / std::string(kContext));
    const auto window = view(32, 16);
    const auto preview = data.path() / std::string(kContext) / ".screenshots" / ("preview-" + std::string(kApp) + ".png");
    auto app = testing::facilities_app();
    // What the window shows to the application's captures.
    auto app_shots = app->handle().state<ScreenshotState>();
    ASSERT_NE(app_shots, nullptr);
    app_shots->prints().paint(window, pattern(32, 16));
    std::mutex mutex;
    std::vector<Json> events;
    app->handle().listen("screenshot-event", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        events.push_back(payload);
    });
    const auto shoot = [&](std::int32_t width, std::string capture) {
        auto reply = app->call("make_screenshot", Json{{"appId", kApp}, {"captureId", capture}, {"cropX", 0}, {"cropY", 0},
                                                       {"cropWidth", width}, {"cropHeight", 16}});
        EXPECT_TRUE(reply && reply->is_binary());
        return reply ? reply->get_binary().size() : std::size_t{0};
    };
    const auto published = [&](std::size_t count) {
        return merivane::testing::poll_until([&] {
            std::lock_guard lock(mutex);
            return events.size() == count;
        });
    };
    ASSERT_EQ(shoot(32, "first"), 32u * 16 * 4);
    ASSERT_TRUE(published(1));
    const auto size = fs::file_size(preview);
    const auto written = fs::last_write_time(preview);

    const auto set_awaiting = [](bool awaiting) {
        auto& p = testing::screenshot_peers();
        std::lock_guard lock(p.mutex);
        if (awaiting)
            p.awaiting_frame.insert(std::string(kApp));
        else
            p.awaiting_frame.clear();
    };
    set_awaiting(true);
    ::merivane::testing::LogCapture log;
    EXPECT_EQ(shoot(8, "skipped"), 0u);
    EXPECT_TRUE(log.contains("debug [make_screenshot_impl] '" + std::string(kApp) + "' has no frame since shown, keeping preview"));
    EXPECT_FALSE(log.contains("[make_screenshot] error"));
    EXPECT_EQ(fs::file_size(preview), size);
    EXPECT_EQ(fs::last_write_time(preview), written);

    // Once a frame is presented, captures replace the preview again.
    set_awaiting(false);
    EXPECT_EQ(shoot(8, "second"), 8u * 16 * 4);
    ASSERT_TRUE(published(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[1]["capture_id"], "second") << "the skipped capture published nothing";
    EXPECT_EQ(events[1]["result"]["data"]["size"], fs::file_size(preview));
    EXPECT_NE(fs::file_size(preview), size);
}

// A canvas app's view on Debian's Chromium: the preview is the page's own frame.
class ScreenshotTabTest : public ScreenshotTest {
protected:
    void SetUp() override {
        ScreenshotTest::SetUp();
        if (!merivane::testing::ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        rig = std::make_unique<merivane::testing::ChromiumTabRig>(); // after the desktop's reset
    }
    void TearDown() override {
        rig.reset();
        ScreenshotTest::TearDown();
    }
    // The command, called from another thread while this one runs the engine's main loop.
    std::optional<Json> shoot(commands::testing::CommandApp& app, std::int32_t width, std::int32_t height) {
        std::optional<Json> reply;
        std::atomic<bool> done = false;
        std::jthread caller([&] {
            auto r = app.call("make_screenshot", Json{{"appId", kApp}, {"captureId", "tab"}, {"cropX", 0}, {"cropY", 0},
                                                      {"cropWidth", width}, {"cropHeight", height}});
            if (r) reply = std::move(*r);
            done = true;
            rig->wake();
        });
        EXPECT_TRUE(rig->run_until([&] { return done.load(); }, std::chrono::seconds(30)));
        caller.join();
        return reply;
    }
    std::unique_ptr<merivane::testing::ChromiumTabRig> rig;
};

TEST_F(ScreenshotTabTest, ARedPageGivesRedPixelsAndARedPngAndAClosedWindowNothing) {
    fs::create_directories(data.path() / std::string(kContext));
    auto& tab = rig->open("red", "/red", {0, 0, 320, 200});
    ASSERT_TRUE(tab.window);
    ASSERT_GT(tab.load_ends, 0);
    const auto window = static_cast<win::Hwnd>(tab.window->window_handle());
    {
        auto& p = testing::screenshot_peers();
        std::lock_guard lock(p.mutex);
        p.views[std::string(kApp)] = window;
    }
    auto app = testing::facilities_app();
    std::mutex mutex;
    std::vector<Json> events;
    app->handle().listen("screenshot-event", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        events.push_back(payload);
    });
    const auto is_red = [](const std::uint8_t* p) { return p[0] == 0xff && p[1] == 0 && p[2] == 0 && p[3] == 0xff; };

    auto shot = shoot(*app, 320, 200);
    ASSERT_TRUE(shot && shot->is_binary());
    const auto& pixels = shot->get_binary();
    ASSERT_EQ(pixels.size(), 320u * 200 * 4);
    std::size_t red = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) red += is_red(pixels.data() + i) ? 1 : 0;
    EXPECT_EQ(red, 320u * 200) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2]);

    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(events[0]["result"]["status"], "ok") << events[0].dump();
    }
    const auto path = data.path() / std::string(kContext) / ".screenshots" / ("preview-" + std::string(kApp) + ".png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> png(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 200u);
    std::size_t png_red = 0;
    for (std::size_t i = 0; i < png.size(); i += 4) png_red += is_red(png.data() + i) ? 1 : 0;
    EXPECT_EQ(png_red, 320u * 200);

    // At 144 dpi the window is 480 × 300 device pixels: the page's frame is taken at that size and
    // the logical rectangle scaled down from it.
    win::stand_in::set_monitor_dpi(144);
    ASSERT_EQ(win::get_window_rect(window), (win::Rect{0, 0, 480, 300}));
    auto scaled = shoot(*app, 320, 200);
    ASSERT_TRUE(scaled && scaled->is_binary());
    ASSERT_EQ(scaled->get_binary().size(), 320u * 200 * 4);
    std::size_t scaled_red = 0;
    for (std::size_t i = 0; i < scaled->get_binary().size(); i += 4) scaled_red += is_red(scaled->get_binary().data() + i) ? 1 : 0;
    EXPECT_EQ(scaled_red, 320u * 200);
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return events.size() == 2;
    }));

    // The window is gone: no picture, the Win32 error in the log, no event.
    tab.window->close();
    merivane::testing::LogCapture log;
    auto none = shoot(*app, 320, 200);
    ASSERT_TRUE(none && none->is_binary());
    EXPECT_TRUE(none->get_binary().empty());
    EXPECT_TRUE(log.contains("[capture_window PrintWindow] Win32 error 1400"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(events.size(), 2u);
}

} // namespace
} // namespace merivane::facilities
