// make_screenshot of a Chromium tab window of 1280×720 (the body without its publishing step: the
// engine's frame asked with Page.captureScreenshot on the main loop, its PNG decoded, the crop to
// RGBA) beside a bare Page.captureScreenshot of the same target with the same parameters, sent on
// a DevTools session of its own over the engine's pipe and waited for until its answer arrives
// (the PNG left encoded). The benchmark thread is the main loop; the command runs on a thread of
// its own, as on the blocking pool. Both in turn, the first alternating, after untimed warm-up
// calls; the counters are medians in milliseconds and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium_tab_rig.hpp"
#include "plugins/facilities/screenshot.hpp"

namespace tab_screenshot_bench {

using namespace merivane;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace chromium = platform::engine::chromium;

constexpr std::int32_t kWidth = 1280, kHeight = 720;
constexpr int kWarmUpCalls = 3;
constexpr std::string_view kApp = "6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b";
constexpr std::string_view kContext = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";

double tab_bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_MakeScreenshotOfATabBesidePageCaptureScreenshot(benchmark::State& state) {
    if (!testing::ChromiumTabRig::available()) return state.SkipWithError("Chromium is not installed");
    const fs::path data = fs::temp_directory_path() / ("tab-screenshot-bench-" + random::hex_token(6));
    fs::create_directories(data / std::string(kContext));
    testing::ChromiumTabRig rig;
    auto& tab = rig.open("bench", "/page", {0, 0, kWidth, kHeight});
    if (!tab.window || tab.load_ends == 0) return state.SkipWithError("the tab did not load");
    const auto window = static_cast<platform::win::Hwnd>(tab.window->window_handle());
    auto* browser = dynamic_cast<chromium::ChromiumBrowser*>(tab.browser.get());
    if (!browser) return state.SkipWithError("the tab has no Chromium browser");

    facilities::ScreenshotEnvironment env{
        .shots = std::make_shared<facilities::ScreenshotState>(),
        .local_data = [data]() -> Result<fs::path> { return data; },
        .query = [](std::string, std::vector<merivane::Json>) -> Result<std::vector<merivane::Json>> {
            return std::vector<merivane::Json>{merivane::Json{{"context_id", kContext}}};
        },
        .app_window = [window](const std::string&) { return std::optional<platform::win::Hwnd>(window); },
        .awaits_first_frame = [](const std::string&) { return false; },
        // The publishing step is not timed: it is dropped unrun.
        .spawn_blocking = [](std::function<void()>) {},
        .emit = [](const types::events::ScreenshotEventData&) {},
    };
    const auto ours = [&] {
        std::vector<std::uint8_t> pixels;
        std::atomic<bool> done = false;
        std::jthread caller([&] {
            pixels = facilities::make_screenshot(env, std::string(kApp), "b", 0, 0, kWidth, kHeight);
            done = true;
            rig.wake();
        });
        rig.run_until([&] { return done.load(); }, std::chrono::seconds(30));
        caller.join();
        return pixels.size() == std::size_t{kWidth} * kHeight * 4;
    };

    // The bare client's own session on the tab's target.
    const auto& process = browser->process();
    std::string session;
    process->send("Target.attachToTarget", {{"targetId", browser->target()}, {"flatten", true}}, "",
                  [&](const Json& r, const Json* error) { session = error ? "-" : r.value("sessionId", "-"); });
    rig.run_until([&] { return !session.empty(); }, std::chrono::seconds(10));
    if (session == "-" || session.empty()) return state.SkipWithError("no session of its own on the target");
    const Json params = {{"format", "png"},
                         {"clip", {{"x", 0}, {"y", 0}, {"width", kWidth}, {"height", kHeight}, {"scale", 1.0}}},
                         {"fromSurface", true},
                         {"captureBeyondViewport", true}};
    const auto bare = [&] {
        bool answered = false, ok = false;
        process->send("Page.captureScreenshot", params, session, [&](const Json& r, const Json* error) {
            ok = !error && r.contains("data");
            answered = true;
        });
        rig.run_until([&] { return answered; }, std::chrono::seconds(30));
        return ok;
    };

    for (int i = 0; i < kWarmUpCalls; ++i)
        if (!ours() || !bare()) return state.SkipWithError("a warm-up capture failed");
    std::vector<double> our_ms, bare_ms;
    const auto timed = [](auto& f, std::vector<double>& into) {
        const auto t0 = Clock::now();
        const bool ok = f();
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        return ok;
    };
    std::size_t round = 0;
    for (auto _ : state) {
        const bool first_ours = round++ % 2 == 0;
        bool ok = first_ours ? timed(ours, our_ms) && timed(bare, bare_ms) : timed(bare, bare_ms) && timed(ours, our_ms);
        if (!ok) return state.SkipWithError("a capture failed");
    }
    const double o = tab_bench_median(our_ms), b = tab_bench_median(bare_ms);
    state.counters["makeScreenshotMs"] = o;
    state.counters["captureScreenshotMs"] = b;
    state.counters["ratio"] = o / b;
    std::error_code ec;
    fs::remove_all(data, ec);
}
BENCHMARK(BM_MakeScreenshotOfATabBesidePageCaptureScreenshot)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace tab_screenshot_bench
