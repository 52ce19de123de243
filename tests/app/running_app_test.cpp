#include "testing/poll.hpp"
#include "testing/memory_assets.hpp"
#include "app/readiness.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_exit.hpp"
#include "app/console_ctrl.hpp"
#include "app/relaunch.hpp"
#include "commands/bindings.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"

namespace merivane::app {
namespace {

using namespace std::chrono_literals;

using ::merivane::testing::poll_until;


// A running application with a "main" window (optionally hidden) whose events are recorded.
class RunningShell {
public:
    explicit RunningShell(bool main_visible = true) {
        framework::GeneratedContext context;
        context.config.identifier = "com.merivane.test";
        framework::WindowConfig main;
        main.visible = main_visible;
        main.focus = false;
        context.config.app.windows = {main};
        context.assets = std::make_unique<::merivane::testing::MemoryAssetTable>();
        context.authority = [] { return framework::AuthorityInput{}; };
        framework::Builder builder;
        builder.window_line_sink([](std::string_view) {});
        builder.setup([this](framework::AppHandle& app) -> Result<> {
            // The typed emitters resolve names through the registry that start-up mounts.
            commands::TypedBindingsBuilder bindings;
            commands::register_events(bindings);
            auto registry = std::make_shared<commands::EventRegistry>();
            registry->insert_all(bindings.events());
            app.manage(registry);
            for (auto event : {open_tab_browser_event, app_exit_prepare_requested_event})
                app.listen(std::string(event), [this, event](const Json& payload) {
                    std::lock_guard lock(mutex);
                    events.emplace_back(std::string(event), payload);
                });
            ready = true;
            return {};
        });
        auto built = builder.build(std::move(context));
        if (!built) std::abort();
        handle.emplace(built->handle());
        app.emplace(std::move(*built));
        thread = std::thread([this] {
            code = app->run([](framework::AppHandle& h, framework::RunEvent& e) { handle_run_event(h, e); });
            finished = true;
        });
        if (!poll_until([this] { return ready.load(); })) std::abort();
    }
    ~RunningShell() {
        if (!finished) handle->stop_event_loop(0);
        if (!poll_until([this] { return finished.load(); }, 10s)) std::abort();
        thread.join();
    }
    std::vector<std::pair<std::string, Json>> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Runs `task` on the main thread and waits for it.
    void on_main(std::function<void()> task) {
        std::atomic<bool> done{false};
        handle->post([&] {
            task();
            done = true;
        });
        if (!poll_until([&] { return done.load(); })) std::abort();
    }

    std::optional<framework::AppHandle> handle;
    std::optional<framework::App> app;
    std::thread thread;
    std::atomic<bool> ready{false}, finished{false};
    std::atomic<int> code{-1};
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

TEST(AppLinks, QueuedUntilTheFirstFrontendReadyThenEmittedAtOnce) {
    RunningShell shell;
    auto& app = *shell.handle;
    deliver_app_link(app, "https://a.example", std::nullopt);
    deliver_app_link(app, "https://b.example", LinkContext{LinkContext::Kind::Id, "ctx-1"});
    EXPECT_TRUE(shell.recorded().empty());
    EXPECT_EQ(pending_app_links(app).size(), 2u);

    frontend_ready(app, "secondary", false);
    ASSERT_TRUE(poll_until([&] { return shell.recorded().size() == 2; }));
    auto events = shell.recorded();
    EXPECT_EQ(events[0].second.dump(),
              R"({"status":"ok","data":{"url":"https://a.example","open_now":true,"context":null}})");
    EXPECT_EQ(events[1].second.dump(),
              R"({"status":"ok","data":{"url":"https://b.example","open_now":true,"context":{"type":"id","contextId":"ctx-1"}}})");
    EXPECT_TRUE(pending_app_links(app).empty());

    deliver_app_link(app, "https://c.example", LinkContext{LinkContext::Kind::Auto, ""});
    ASSERT_TRUE(poll_until([&] { return shell.recorded().size() == 3; }));
    EXPECT_EQ(shell.recorded()[2].second["data"]["context"].dump(), R"({"type":"auto"})");
}

TEST(Relaunch, ForwardedOpenLinkRaisesTheMainWindowAndQueuesTheAddress) {
    RunningShell shell(/*main_visible=*/false);
    auto& app = *shell.handle;
    shell.on_main([&] {
        handle_relaunch(app, {"prog", "merivane://open?url=https%3A%2F%2Fx.example%2Fp%3Fq%3D1&context=c9"});
    });
    auto main = app.window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    auto pending = pending_app_links(app);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["data"]["url"], "https://x.example/p?q=1");
    EXPECT_EQ(pending[0]["data"]["context"]["contextId"], "c9");
}

TEST(Relaunch, ForwardedExitLinkBeginsTheExitWithoutRaisingTheWindow) {
    RunningShell shell(/*main_visible=*/false);
    auto& app = *shell.handle;
    attach_relaunch_queue(app);
    dispatch_on_main(app, {"prog", "merivane://EXIT"});
    std::optional<std::uint64_t> request;
    ASSERT_TRUE(poll_until([&] {
        for (auto& [name, payload] : shell.recorded())
            if (name == app_exit_prepare_requested_event) {
                request = payload["requestId"].get<std::uint64_t>();
                return true;
            }
        return false;
    }));
    // Once shutting down, later forwarded starts change nothing (handled on the main thread, where
    // the queue hands them).
    shell.on_main([&] { handle_relaunch(app, {"prog", "https://late.example"}); });
    EXPECT_TRUE(pending_app_links(app).empty());
    EXPECT_FALSE(app.window("main")->visible);
    // The page side acknowledges; the loop then ends with code 0.
    confirm_app_exit_prepared(app, *request, true);
    ASSERT_TRUE(poll_until([&] { return shell.finished.load(); }));
    EXPECT_EQ(final_exit_code(app, shell.code), 0);
    EXPECT_FALSE(app.window("main")->visible);
    EXPECT_TRUE(pending_app_links(app).empty());
}

TEST(Relaunch, PlainSecondStartOnlyRaisesTheWindow) {
    RunningShell shell(/*main_visible=*/false);
    auto& app = *shell.handle;
    shell.on_main([&] { handle_relaunch(app, {"prog"}); });
    EXPECT_TRUE(app.window("main")->visible);
    EXPECT_TRUE(pending_app_links(app).empty());
    EXPECT_EQ(current_exit_phase(app), ExitPhase::Idle);
}

TEST(ConsoleCtrl, InterruptSignalStartsTheShutdownWithoutConfirmation) {
    RunningShell shell;
    auto& app = *shell.handle;
    install_termination_handler(app);
    EXPECT_FALSE(console_ctrl_handler(app, 3));
    EXPECT_FALSE(console_ctrl_handler(app, 7));
    ::raise(SIGINT);
    ASSERT_TRUE(poll_until([&] {
        for (auto& [name, payload] : shell.recorded())
            if (name == app_exit_prepare_requested_event) {
                EXPECT_EQ(payload["stage"], "close");
                confirm_app_exit_prepared(app, payload["requestId"].get<std::uint64_t>(), true);
                return true;
            }
        return false;
    }));
    ASSERT_TRUE(poll_until([&] { return shell.finished.load(); }));
    EXPECT_EQ(final_exit_code(app, shell.code), 0);
}

// The handler is its application's: another application of the process neither reaches it nor
// installs a second one while it lives.
TEST(ConsoleCtrl, AHandlerServesOnlyItsOwnApplication) {
    RunningShell a;
    RunningShell b;
    install_termination_handler(*a.handle);
    for (std::uint32_t type : {0u, 2u, 6u}) EXPECT_FALSE(console_ctrl_handler(*b.handle, type)) << type;
    install_termination_handler(*b.handle);
    EXPECT_FALSE(console_ctrl_handler(*b.handle, 0));
    EXPECT_EQ(current_exit_phase(*b.handle), ExitPhase::Idle);
    EXPECT_EQ(current_exit_phase(*a.handle), ExitPhase::Idle);
    EXPECT_FALSE(console_ctrl_handler(*a.handle, 3));

    // The refused second handler left the signals with the first: an interrupt still reaches it.
    ::raise(SIGINT);
    ASSERT_TRUE(poll_until([&] {
        for (auto& [name, payload] : a.recorded())
            if (name == app_exit_prepare_requested_event) {
                confirm_app_exit_prepared(*a.handle, payload["requestId"].get<std::uint64_t>(), true);
                return true;
            }
        return false;
    }));
    ASSERT_TRUE(poll_until([&] { return a.finished.load(); }));
    EXPECT_TRUE(b.recorded().empty());
    EXPECT_EQ(current_exit_phase(*b.handle), ExitPhase::Idle);
}

TEST(ConsoleCtrl, HangupBlocksTheHandlerUntilReady) {
    RunningShell shell;
    auto& app = *shell.handle;
    install_termination_handler(app);
    std::atomic<bool> returned{false};
    std::thread handler([&] {
        EXPECT_TRUE(console_ctrl_handler(app, 2));
        returned = true;
    });
    std::optional<std::uint64_t> id;
    ASSERT_TRUE(poll_until([&] {
        for (auto& [name, payload] : shell.recorded())
            if (name == app_exit_prepare_requested_event) id = payload["requestId"].get<std::uint64_t>();
        return id.has_value();
    }));
    EXPECT_FALSE(returned.load());
    confirm_app_exit_prepared(app, *id, true);
    ASSERT_TRUE(poll_until([&] { return returned.load(); }));
    EXPECT_EQ(current_exit_phase(app), ExitPhase::Ready);
    handler.join();
}

} // namespace
} // namespace merivane::app
