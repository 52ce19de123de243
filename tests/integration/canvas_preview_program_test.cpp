/*
 * Starts the program, creates a context and a canvas app in it, opens the app's tab on an all-red
 * page and checks that its preview is red. JSON replies and binary screenshots share one socket
 * and one id counter, and both readers store the events they meet in the same list. Once a full
 * frame has come back, the test finds the event that announces the stored preview, takes the file
 * path from it and decodes that PNG, which must match in size and colour.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ranges>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// A canvas app's preview through the running program: its view is a Chromium tab window attached
// to the main window, and make_screenshot answers the page's own frame and stores it as a PNG.
namespace merivane::testing::canvas_preview_program_test {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

constexpr std::string_view kApp = "6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b";
constexpr std::string_view kContext = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
// Tab rectangle, crop and expected image all use this size, so a full RGBA frame is 320 * 200 * 4
// = 256000 bytes.
constexpr std::int32_t kWidth = 320, kHeight = 200;

class CanvasPreviewProgram : public ProgramRootTest {
protected:
    CanvasPreviewProgram() : ProgramRootTest("mv-preview-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    }

    // A call's JSON reply; events that come meanwhile are kept.
    Json call(const std::string& cmd, const Json& args) {
        const auto id = ++next_id;
        // Failures come back as JSON text, which has no "ok" key, so the callers' contains("ok")
        // checks fail and their dump shows the reason.
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return Json("not sent");
        auto reply = ws->read_until([&](const Json& m) {
            if (m.contains("event")) events.push_back(m);
            return m.contains("id") && m["id"] == id;
        }, 30s);
        return reply ? *reply : Json("no reply");
    }

    // make_screenshot's binary body (the call id, eight bytes big-endian, taken off); nothing when
    // no binary reply came.
    std::optional<std::string> screenshot() {
        const auto id = ++next_id;
        const Json request{{"id", id},
                           {"cmd", "make_screenshot"},
                           {"args", {{"appId", kApp}, {"captureId", "p"}, {"cropX", 0}, {"cropY", 0},
                                     {"cropWidth", kWidth}, {"cropHeight", kHeight}}}};
        if (!ws->send(request.dump())) return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            auto message = ws->read(30s);
            if (!message) return std::nullopt;
            // JSON text can't begin with a NUL, while the top byte of a small big-endian id is
            // zero, so the first byte tells the two kinds apart.
            if (message->size() >= 8 && (*message)[0] == '\0') { // a binary reply: ids here are small
                std::uint64_t got = 0;
                // Bytes 0 0 0 0 0 0 1 4 give 1 * 256 + 4 = 260. The cast to unsigned char keeps a
                // byte of 0x80 or more from being sign-extended over the higher bits.
                for (int i = 0; i < 8; ++i) got = (got << 8) | static_cast<unsigned char>((*message)[i]);
                if (got == static_cast<std::uint64_t>(id)) return message->substr(8);
                // This is a binary reply to some other request, such as an earlier one that ran
                // out of time; it must not be parsed as JSON.
                continue;
            }
            // With exceptions off, malformed text gives a discarded value that contains no
            // "event", so it is skipped.
            auto json = Json::parse(*message, nullptr, false);
            if (json.contains("event")) events.push_back(json);
        }
        return std::nullopt;
    }

    std::unique_ptr<WsClient> ws;
    std::vector<Json> events;
    int next_id = 0;
};

// Expects four bytes per pixel, red first and alpha last, and allows no tolerance. A count of zero
// gives true, so callers must make sure of the size separately.
bool all_red(const std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = pixels + i * 4;
        if (p[0] != 0xff || p[1] != 0 || p[2] != 0 || p[3] != 0xff) return false;
    }
    return true;
}

TEST_F(CanvasPreviewProgram, ARedPageIsARedPreview) {
    // The zero margin lets the red reach every edge; a default white border would fail the exact
    // comparison.
    const auto server =
        html_page_server([](const std::string&) { return "<!doctype html><style>html,body{margin:0;background:#ff0000}</style><p>"; });
    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(connected.has_value()) << connected.error().render();
    ws = std::move(*connected);

    const auto mutation = [&](std::string name, Json args) {
        return call("db_execute_mutation", {{"input", {{"name", std::move(name)}, {"args", std::move(args)}}}});
    };
    auto context = mutation("context.create", Json::array({kContext, "Work", "#48C2FF"}));
    ASSERT_TRUE(context.contains("ok")) << context.dump();
    const std::string url = server->base_url() + "/red";
    auto app = mutation("canvasApp.create", Json::array({kApp, kContext, "App", nullptr, true, false, 10, 20, 1, url}));
    ASSERT_TRUE(app.contains("ok")) << app.dump();

    auto created = call("create_browser_tab", {{"id", kApp},
                                               {"url", url},
                                               {"profileId", "default"},
                                               {"contextId", kContext},
                                               {"rect", {{"x", 0}, {"y", 0}, {"width", kWidth}, {"height", kHeight}}},
                                               {"scrollPos", {{"x", 0}, {"y", 0}}},
                                               {"attachTo", "main"}});
    ASSERT_EQ(created.value("ok", Json()), Json(true)) << created.dump();
    ASSERT_TRUE(call("open_browser_tab", {{"id", kApp}}).contains("ok"));

    // Until the page has painted, the preview is kept (an empty body).
    std::optional<std::string> pixels;
    // Each attempt sends a new request. Only a body of the full 256000 bytes ends the poll, which
    // also keeps the pixel check below within the buffer.
    ASSERT_TRUE(poll_until([&] {
        pixels = screenshot();
        return pixels && pixels->size() == std::size_t{kWidth} * kHeight * 4;
    }, 60s)) << child.stderr_text();
    EXPECT_TRUE(all_red(reinterpret_cast<const std::uint8_t*>(pixels->data()), std::size_t{kWidth} * kHeight));

    const auto is_preview = [](const Json& e) { return e.value("event", "") == "screenshot-event"; };
    const auto next_preview = [&]() -> std::optional<Json> {
        // Counting before and after the read tells a new preview event from those already in the
        // list.
        const auto count = [&] { return std::ranges::count_if(events, is_preview); };
        const auto before = count();
        (void)ws->read_until([&](const Json& m) {
            if (m.contains("event")) events.push_back(m);
            return count() > before;
        }, 20s);
        if (count() == before) return std::nullopt;
        // The reversed view finds the newest matching event first.
        return *std::ranges::find_if(events | std::views::reverse, is_preview);
    };
    // The context had no folder yet: the first preview made it (private) and is stored.
    std::optional<fs::path> local;
    for (const auto& entry : fs::directory_iterator(root / "share"))
        if (entry.is_directory()) local = entry.path();
    ASSERT_TRUE(local);
    // The event may have been stored while screenshots were being polled; only if it wasn't does
    // the test wait for one.
    auto stored = std::ranges::find_if(events, is_preview) != events.end()
                      ? std::optional<Json>(*std::ranges::find_if(events, is_preview))
                      : next_preview();
    ASSERT_TRUE(stored);
    struct stat folder {};
    ASSERT_EQ(::stat((*local / std::string(kContext)).c_str(), &folder), 0);
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const auto& event = *stored;
    ASSERT_EQ(event["payload"]["result"]["status"], "ok") << event.dump();
    const std::string path = event["payload"]["result"]["data"]["path"].get<std::string>();
    png_image image{};
    // libpng wants the version set before reading begins. That call fills in width and height, and
    // the format must be chosen before PNG_IMAGE_SIZE, which depends on it.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> png(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));
    EXPECT_EQ(image.width, static_cast<png_uint_32>(kWidth));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(kHeight));
    // The count uses the decoded dimensions, so it fits the buffer even when the size expectations
    // above have failed.
    EXPECT_TRUE(all_red(png.data(), std::size_t{image.width} * image.height));

    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(60s), 0) << child.stderr_text();
}

} // namespace
} // namespace merivane::testing::canvas_preview_program_test
