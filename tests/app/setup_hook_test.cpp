#include "testing/memory_assets.hpp"
#include "app/setup_hook.hpp"
#include "updater/updater.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/event_registry.hpp"
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "app/app_exit.hpp"
#include "app/readiness.hpp"
#include "app/relaunch.hpp"
#include "app/startup_log.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "platform/audio/endpoint.hpp"
#include "platform/registry/registry.hpp"
#include "platform/shell/change_notify.hpp"
#include "platform/win/keyboard_layout.hpp"
#include "plugins/facilities/wifi.hpp"
#include "support/env.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::app {
namespace {

using namespace std::chrono_literals;

struct UpdaterCase {
    const char* name;
    std::optional<Json> settings;
    std::optional<std::string> override;
    bool enabled;
};

void PrintTo(const UpdaterCase& c, std::ostream* os) { *os << c.name; }

class UpdaterEnabled : public ::testing::TestWithParam<UpdaterCase> {};

TEST_P(UpdaterEnabled, NeedsAKeyAndAnEndpoint) {
    EXPECT_EQ(updater_enabled_for(GetParam().settings, GetParam().override), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterEnabled,
    ::testing::Values(
        UpdaterCase{"no_settings", std::nullopt, "https://u", false},
        UpdaterCase{"key_and_endpoints", Json{{"pubkey", "k"}, {"endpoints", {"https://e"}}}, std::nullopt, true},
        UpdaterCase{"empty_key_with_override", Json{{"pubkey", ""}, {"endpoints", {"https://e"}}}, "https://u", false},
        UpdaterCase{"key_not_text", Json{{"pubkey", 5}, {"endpoints", {"https://e"}}}, std::nullopt, false},
        UpdaterCase{"override_without_endpoints", Json{{"pubkey", "k"}}, "https://u", true},
        UpdaterCase{"empty_endpoints", Json{{"pubkey", "k"}, {"endpoints", Json::array()}}, std::nullopt, false},
        UpdaterCase{"endpoints_not_array", Json{{"pubkey", "k"}, {"endpoints", "https://e"}}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdaterEndpointOverride, BlankCountsAsUnset) {
    env::set("MERIVANE_UPDATER_ENDPOINT", "   ");
    EXPECT_EQ(updater::updater_endpoint_override(), std::nullopt);
    env::set("MERIVANE_UPDATER_ENDPOINT", " https://u ");
    EXPECT_EQ(updater::updater_endpoint_override(), "https://u");
    env::unset("MERIVANE_UPDATER_ENDPOINT");
}


// Threads alive now that were not in `before`, leaving out GLib's process-wide ones.
std::vector<std::string> threads_started_since(std::vector<std::string> before) {
    std::vector<std::string> started;
    for (auto& name : ::merivane::testing::process_thread_names()) {
        if (auto it = std::find(before.begin(), before.end(), name); it != before.end()) {
            before.erase(it);
            continue;
        }
        if (name == "gmain" || name == "gdbus" || name == "dconf worker" || name.starts_with("pool-")) continue;
        started.push_back(std::move(name));
    }
    return started;
}

// The threads the setup hook starts (the kernel watches only where this machine has them).
constexpr const char* kHookThreads[] = {"keyboard-layout", "network-monitor", "hidden-watcher", "clock-changes"};

TEST(SetupHook, ReplaysTheStartupLogThenHandlesOwnLinkAndQueuedRelaunchesInOrder) {
    reset_startup_log();
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
    env::set("APP_DATA_DIR", (std::filesystem::temp_directory_path() / ("merivane-hook-" + std::to_string(::getpid()))).string());

    startup_log("[first] recorded before the logger");
    startup_log("[second] recorded before the logger");
    // A list forwarded before the application exists waits in the queue it will own.
    auto relaunches = std::make_shared<RelaunchQueue>();
    relaunches->dispatch({"prog", "https://forwarded.example"});
    auto hive = std::make_shared<platform::registry::Registry>();

    const auto threads_before = ::merivane::testing::process_thread_names();
    framework::GeneratedContext context;
    context.config.identifier = "com.merivane.test";
    framework::WindowConfig main;
    main.visible = false;
    main.focus = false;
    main.title = "generated title";
    context.config.app.windows = {main};
    context.assets = std::make_unique<::merivane::testing::MemoryAssetTable>();
    context.authority = [] { return framework::AuthorityInput{}; };
    framework::Builder builder;
    builder.window_line_sink([](std::string_view) {});
    builder.manage(relaunches);
    // The machine's WLAN service, audio devices and keyboard layouts, which the facilities' install
    // makes in the program.
    builder.manage(std::make_shared<facilities::Wifi>(std::make_shared<platform::system::wlan::Wlan>()));
    builder.manage(std::make_shared<platform::audio::AudioSystem>());
    builder.manage(std::make_shared<platform::win::KeyboardLayouts>());
    // The current user's registry and the shell's notifications, which the shell's install makes.
    builder.manage(hive);
    builder.manage(std::make_shared<platform::shell::ShellChangeNotify>());
    std::atomic<bool> hooked{false};
    builder.setup([&](framework::AppHandle& app) -> Result<> {
        // The hook's watchers emit events, as the program's do once its registry is mounted.
        ::merivane::testing::mount_event_registry(app);
        auto result = setup_hook_with_args(app, {"prog", "https://own.example"});
        hooked = true;
        return result;
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value());
    auto handle = app->handle();
    std::thread loop([&] { app->run([](framework::AppHandle& h, framework::RunEvent& e) { handle_run_event(h, e); }); });
    struct StopOnExit {
        framework::AppHandle& handle;
        std::thread& loop;
        ~StopOnExit() {
            if (!loop.joinable()) return;
            handle.stop_event_loop(0);
            loop.join();
        }
    } stop_on_exit{handle, loop};
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!hooked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(hooked);

    auto window = handle.window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(window->title, "Merivane");
    EXPECT_FALSE(updater_enabled(handle));
    EXPECT_TRUE(hive->value("Software\\Classes\\merivane", "URL Protocol").has_value());

    // The own link was handled before the queued relaunch; both wait for the pages.
    auto links = pending_app_links(handle);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]["data"]["url"], "https://own.example");
    EXPECT_EQ(links[1]["data"]["url"], "https://forwarded.example");

    // The start-up lines reached the log, at error level and in order; the buffer is closed.
    auto lines = sink->last_formatted();
    auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("[first]") != std::string::npos; });
    auto second = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("[second]") != std::string::npos; });
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    EXPECT_LT(first, second);
    EXPECT_TRUE(first->starts_with("error "));
    EXPECT_TRUE(startup_log_snapshot().empty());
    startup_log("[later] goes straight to the logger");
    auto after = sink->last_formatted();
    EXPECT_NE(after.back().find("[later]"), std::string::npos);

    // The hook's watchers are the application's: its stop joins every one of them.
    for (const char* name : kHookThreads)
        EXPECT_TRUE(::merivane::testing::poll_until([&] { return ::merivane::testing::threads_named(name) == 1; })) << name;
    handle.stop_event_loop(0);
    loop.join();
    app->stop();
    for (const char* name : kHookThreads)
        EXPECT_TRUE(::merivane::testing::poll_until([&] { return ::merivane::testing::threads_named(name) == 0u; }))
            << name;
    // Nothing the application started outlives its stop: the process has the threads it had before,
    // beside GLib's own, which its settings start on first use and keep for the process.
    EXPECT_EQ(threads_started_since(threads_before), std::vector<std::string>{});
    std::filesystem::remove_all(*env::get("APP_DATA_DIR"));
}

} // namespace
} // namespace merivane::app
