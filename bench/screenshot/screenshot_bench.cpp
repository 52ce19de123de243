// make_screenshot of a 1920×1080 view from a page over the loopback WebSocket (capture, RGBA
// conversion and the 8 MB binary reply; the PNG publishing that follows each call is waited for
// outside the timing), beside a bare single-threaded WebSocket echo of an 8 MB binary message
// over the same kind of connection. Both run in one process, in turn, each after a few untimed
// calls (the heap reaches its working size); the ratio is printed.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "bench/support/page_client.hpp"
#include "commands/dispatcher.hpp"
#include "commands/install.hpp"
#include "commands/ports/agent_ports.hpp"
#include "commands/ports/file_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "framework/test_support.hpp"
#include "platform/win/desktop.hpp"
#include "commands/ports/browser_ports.hpp"
#include "plugins/facilities/install.hpp"
#include "plugins/facilities/screenshot.hpp"
#include "testing/event_registry.hpp"

namespace {

using namespace merivane;
namespace fs = std::filesystem;

constexpr std::int32_t kWidth = 1920, kHeight = 1080;
constexpr int kWarmUpCalls = 3;
constexpr std::string_view kApp = "6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b";
constexpr std::string_view kContext = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";

// Messages up to 64 MiB each way; the client sends a close frame when it goes.
constexpr std::size_t kMessageMax = 64 * 1024 * 1024;
// Shared by both clients, so that the two connections differ only in what is sent. A screenshot
// reply of 8,294,408 bytes fits well within the limit.
constexpr bench::PageClient::Options kPage{.read_message_max = kMessageMax, .close_on_destroy = true};

// An application with just the shell ports and the facilities commands, and one window that
// answers for any app id. The event listener runs against `mutex`, `published` and `events`, so
// the object must stay in place while `running` lives.
struct ScreenshotApp {
    fs::path data = fs::temp_directory_path() / ("screenshot-bench-" + std::to_string(::getpid()));
    platform::win::Hwnd view = 0;
    std::unique_ptr<framework::testing::RunningApp> running;
    std::mutex mutex;
    std::condition_variable published;
    // Screenshot events since the start, guarded by `mutex` and not reset between calls.
    std::uint64_t events = 0;

    ScreenshotApp() {
        // The folder carries the context id that the database port returns below, under the same
        // root that `app_local_data` gives.
        fs::create_directories(data / std::string(kContext));
        view = platform::win::stand_in::create_window({.rect = {0, 0, kWidth, kHeight}});
        auto registry = std::make_shared<commands::CommandRegistry>();
        commands::Install in(*registry);
        in.begin_area("shell");
        in.provide(commands::ports::AppIcons{.icon_path = [](const std::string&) { return std::optional<std::string>(); }});
        in.provide(commands::ports::NativeWindows{
            .hwnd = [](std::string_view) { return std::optional<std::uintptr_t>(); },
            .app_view = [this](const std::string&) { return std::optional<std::uintptr_t>(view); }});
        // Ports the benchmark has no use for fail with a message instead of returning a path, so a
        // command that came to need one would show it.
        const auto no_folder = []() -> Result<fs::path> { return fail("no such folder in this benchmark"); };
        const auto no_context = [](std::string_view) -> Result<fs::path> { return fail("no context folders in this benchmark"); };
        in.provide(commands::ports::ShellFolders{.root = no_folder,
                                                 .local_data_folder = no_folder,
                                                 .app_local_data = [this]() -> Result<fs::path> { return data; },
                                                 .context_path = no_context,
                                                 .context_downloads_path = no_context});
        in.provide(commands::ports::ManagedNativeWindows{.forget_all = [] {}});
        in.provide(commands::ports::ViewFrames{.awaits_first_frame = [](const std::string&) { return false; }});
        // Whatever is asked, the answer is one row naming the benchmark's context.
        in.provide(commands::ports::ReadonlyDatabase{
            .query = [](const framework::AppHandle&, std::string, std::vector<Json>) -> Result<std::vector<Json>> {
                return std::vector<Json>{Json{{"context_id", kContext}}};
            }});
        in.begin_area("facilities");
        facilities::install(in);
        // Comes after both areas have provided and installed their parts; a failure ends the
        // benchmark here rather than in a timed call.
        MUST(in.complete());
        framework::Builder builder;
        builder.manage(registry);
        in.manage_states(builder); // the screenshots' state, through which the view is painted below
        builder.invoke_handler(commands::command_dispatcher(registry));
        running = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
        // The view shows a picture: a window with none fails its capture.
        running->handle().state<facilities::ScreenshotState>()->prints().paint(
            view, std::vector<std::uint32_t>(std::size_t{kWidth} * kHeight, 0xFF3366CCu));
        merivane::testing::mount_event_registry(running->handle());
        // Notifies under the lock, so a waiter cannot miss the event between testing the count and
        // going to sleep.
        running->handle().listen("screenshot-event", [this](const Json&) {
            std::lock_guard lock(mutex);
            ++events;
            published.notify_all();
        });
    }
    ~ScreenshotApp() {
        // The application goes first: the members declared after `running`, the mutex among them,
        // would otherwise be destroyed before it while its listener could still use them. The
        // folder is removed once nothing runs that could write to it.
        running.reset();
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    // Returns at once if the events have already come. The caller passes the id of its last
    // request: ids count from 1 and one event is expected for each, so after request 5 it waits
    // for the fifth event.
    void wait_published(std::uint64_t count) {
        std::unique_lock lock(mutex);
        published.wait(lock, [&] { return events >= count; });
    }
};

// The crop spans the whole 1920×1080 view, so the reply carries every pixel.
std::string screenshot_request(std::uint64_t id) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"make_screenshot","args":{"appId":")" + std::string(kApp) +
           R"(","captureId":"b","cropX":0,"cropY":0,"cropWidth":1920,"cropHeight":1080}})";
}

// Mean nanoseconds a call, left by each benchmark for the ratio; 0 means not measured yet.
double g_screenshot_ns = 0, g_echo_ns = 0;

// Called at the end of both benchmarks, but silent until both have a mean, so their order does not
// matter. The library may run a function several times with growing iteration counts; each run
// overwrites its mean and may print again, and the last line is the one to read.
void report_ratio() {
    if (g_screenshot_ns > 0 && g_echo_ns > 0)
        std::fprintf(stderr, "make_screenshot / bare echo: %.2fx (%.2f ms / %.2f ms)\n", g_screenshot_ns / g_echo_ns,
                     g_screenshot_ns / 1e6, g_echo_ns / 1e6);
}

void BM_MakeScreenshotWebSocket(benchmark::State& state) {
    ScreenshotApp app;
    auto handle = app.running->handle();
    const std::string url = *handle.page_url("main");
    // The 6 is the length of "token=": the rest of the page's URL is taken as the token.
    bench::PageClient page(handle.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6), kPage);
    std::uint64_t id = 0;
    // Untimed first calls: the heap grows to its working size once per process.
    for (int i = 0; i < kWarmUpCalls; ++i) {
        page.round_trip_to_binary(screenshot_request(++id), false);
        app.wait_published(id);
    }
    // Summed by hand beside the library's own timing, because report_ratio() needs the mean inside
    // the program.
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto size = page.round_trip_to_binary(screenshot_request(++id), false);
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        // 8 bytes beside the pixels: 8 + 1920 * 1080 * 4 = 8,294,408.
        if (size != 8 + std::size_t{kWidth} * kHeight * 4) state.SkipWithError("unexpected reply size");
        // Publishing goes on after the reply. Waiting for it here keeps its work out of the next
        // call's time.
        state.PauseTiming();
        app.wait_published(id);
        state.ResumeTiming();
    }
    g_screenshot_ns = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
    report_ratio();
}
BENCHMARK(BM_MakeScreenshotWebSocket)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_BareWebSocketEchoOf8MB(benchmark::State& state) {
    // As long as the screenshot's reply, 8,294,408 bytes. The echo carries it both ways, while a
    // screenshot call sends only a short request.
    const std::string message(std::size_t{kWidth} * kHeight * 4 + 8, '\x7f');
    std::optional<bench::PageClient> page;
    double total = 0;
    {
        bench::EchoServer server(kMessageMax);
        page.emplace(server.port(), "/", kPage);
        for (int i = 0; i < kWarmUpCalls; ++i) page->round_trip_to_binary(message, true);
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            page->round_trip_to_binary(message, true);
            total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        }
        // The client goes while the server is still there to receive its close frame; the server
        // ends with this block.
        page.reset();
    }
    g_echo_ns = total / static_cast<double>(state.iterations());
    // Counts the message once an iteration, though it crosses the connection twice.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
    report_ratio();
}
BENCHMARK(BM_BareWebSocketEchoOf8MB)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

} // namespace
