// Round trips of `analytics_capture` beside `get_app_locale` in one run of the real program,
// called by a page over the loopback WebSocket. Capture maps the event and queues it; it never
// waits for the collector, so its round trip should stay close to the locale's.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bench/support/page_client.hpp"
#include "integration/child_process.hpp"
#include "integration/window_line.hpp"
#include "support/panic.hpp"
#include "support/random.hpp"
#include "testing/http_server.hpp"

namespace {

using namespace merivane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program, started once for the whole run with analytics enabled towards a local collector.
struct Program {
    // Parent of the data, run and xdg folders the child is pointed at, so one recursive removal at
    // exit clears what it wrote there.
    fs::path root;
    std::unique_ptr<merivane::testing::HttpServer> collector;
    std::unique_ptr<merivane::testing::ChildProcess> child;
    std::unique_ptr<bench::PageClient> page;
};

// The first caller pays for the start-up and later callers get the same instance. The object is
// created with new and never deleted, so its members are not destroyed at exit; the exit handler
// does the ordered shutdown instead.
Program& program() {
    static Program* shared = [] {
        auto* p = new Program();
        p->root = fs::temp_directory_path() / ("mv-analytics-bench-" + random::hex_token(6));
        for (auto sub : {"data", "run", "xdg"}) fs::create_directories(p->root / sub);
        // The XDG specification requires the runtime directory to be accessible to its owner
        // alone.
        fs::permissions(p->root / "run", fs::perms::owner_all);
        // Every request gets the same 200 with an empty JSON object, whatever its path or body.
        p->collector = std::make_unique<merivane::testing::HttpServer>([](const merivane::testing::HttpServer::Received&) {
            return merivane::testing::HttpServer::Reply{200, {}, "{}"};
        });
        std::map<std::string, std::string> env = {{"APP_DATA_DIR", (p->root / "data").string()},
                                                  {"XDG_RUNTIME_DIR", (p->root / "run").string()},
                                                  {"XDG_DATA_HOME", (p->root / "xdg").string()},
                                                  {"MERIVANE_LOG_LEVEL", "warn"},
                                                  {"MERIVANE_POSTHOG_PROJECT_KEY", "phc_bench"},
                                                  {"MERIVANE_POSTHOG_HOST", p->collector->base_url()}};
        p->child = std::make_unique<merivane::testing::ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, env,
                                                           p->root.string());
        std::optional<merivane::testing::WindowLine> window;
        // The deadline is checked only between reads, and each read may take up to 5 s, so the
        // wait can run a little past 60 s. Lines that do not start with "window " are skipped.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!window && std::chrono::steady_clock::now() < deadline) {
            auto line = p->child->read_line(5s);
            if (line && line->starts_with("window ")) window = merivane::testing::parse_window_line(*line);
        }
        if (!window) panic("the program printed no window line: " + p->child->stderr_text());
        p->page = std::make_unique<bench::PageClient>(window->port, "/ipc?token=" + window->token);
        // The installation file proves that analytics started enabled.
        if (!fs::exists(p->root / "xdg" / "com.merivane.merivane" / "analytics" / "installation.json"))
            panic("analytics did not start with the local collector");
        // Registered only after start-up has succeeded. The lambda needs no capture because shared
        // is static, and it is assigned by the time exit handlers run. The order matters: the page
        // disconnects first, then the child is told to stop and waited for, and only then is its
        // folder removed. The collector is left running, so it can still answer while the child
        // shuts down.
        std::atexit([] {
            shared->page.reset();
            shared->child->signal(SIGTERM);
            shared->child->wait(20s);
            fs::remove_all(shared->root);
        });
        return p;
    }();
    return *shared;
}

const std::string kLocaleArgs = "{}";
const std::string kEvent =
    R"({"event":{"event":"context_exited","properties":{"context_id":"7c1d0f5e-9a7b-4c3e-8f21-5b6d4e3a2c10",)"
    R"("kind":"local","reason":"switched","visit_duration_ms":48210}}})";

// Searches for the key as plain text instead of parsing the reply, which keeps the check's share
// of the timed round trip small. A reply without it ends the whole run.
void expect_ok(const std::string& reply) {
    if (reply.find(R"("ok":)") == std::string::npos) panic("a call failed: " + reply);
}

void BM_GetAppLocale(benchmark::State& bench) {
    // Fetched before the loop, so starting the program is not part of the timing.
    auto& p = program();
    for (auto _ : bench) expect_ok(p.page->call("get_app_locale", kLocaleArgs));
}
// Wall-clock time is used because this thread spends the call waiting for another process, which
// its own CPU time would not show.
BENCHMARK(BM_GetAppLocale)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Sends the same event in every iteration over the connection that the locale benchmark uses.
void BM_AnalyticsCapture(benchmark::State& bench) {
    auto& p = program();
    for (auto _ : bench) expect_ok(p.page->call("analytics_capture", kEvent));
}
BENCHMARK(BM_AnalyticsCapture)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both in turn, each call timed: the ratio under one and the same machine load.
void BM_CaptureAgainstLocale(benchmark::State& bench) {
    auto& p = program();
    using Clock = std::chrono::steady_clock;
    Clock::duration capture{}, locale{};
    for (auto _ : bench) {
        const auto t0 = Clock::now();
        expect_ok(p.page->call("analytics_capture", kEvent));
        // One reading ends the capture interval and starts the locale interval, so no gap is left
        // between the two.
        const auto t1 = Clock::now();
        expect_ok(p.page->call("get_app_locale", kLocaleArgs));
        const auto t2 = Clock::now();
        capture += t1 - t0;
        locale += t2 - t1;
    }
    const double n = static_cast<double>(bench.iterations());
    // Mean per call in microseconds: 0.1 s summed over 500 iterations gives 200.
    const double capture_us = std::chrono::duration<double, std::micro>(capture).count() / n;
    const double locale_us = std::chrono::duration<double, std::micro>(locale).count() / n;
    bench.counters["captureUs"] = capture_us;
    bench.counters["localeUs"] = locale_us;
    // The iteration count cancels out, so this equals the ratio of the summed times: 200 µs beside
    // 160 µs gives 1.25.
    bench.counters["ratio"] = capture_us / locale_us;
}
// The time reported per iteration covers both calls together; the counters hold the separate
// figures.
BENCHMARK(BM_CaptureAgainstLocale)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
