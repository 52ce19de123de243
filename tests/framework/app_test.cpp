/*
 * Drives the application framework through its whole life: filling a Builder, building, running
 * the loop, managing windows and exiting. Tests that need only the built state call
 * Builder::build, while those that need a live loop use RunningApp::start and act on its handle
 * from the test thread. The loop does its work on another thread, so results are awaited with
 * wait_until or wait_exit before they are read. Events and printed lines recorded by the running
 * app let a test check order as well as outcome.
 */
#include <gtest/gtest.h>

#include <set>

#include "framework/app_handle.hpp"
#include "framework/builder.hpp"
#include "framework/test_support.hpp"
#include "support/panic.hpp"
#include "testing/off_thread.hpp"
#include "testing/regex.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

// Managed state is looked up by type, so a plain struct is enough to stand as one entry.
struct Counter {
    int n = 0;
};

TEST(Builder, RunsPluginSetupsInRegistrationOrderAndSeesEarlierState) {
    auto order = std::make_shared<std::vector<std::string>>();
    Builder builder;
    // Each name lives for one loop pass only, while the setups run later inside build, so the
    // lambda copies the name and shares ownership of the list.
    for (std::string name : {"os", "log", "app-bootstrap", "global-shortcut"}) {
        builder.plugin(Plugin{name, {}, [order, name](AppHandle& app) -> Result<> {
                                  order->push_back(name);
                                  if (name == "app-bootstrap") {
                                      // state managed by the builder is already in place
                                      if (!app.state<Counter>())
                                          return fail("counter missing");
                                      // A setup may add state of its own. The string is read back
                                      // through the handle after build, so it has to outlive the
                                      // setup call.
                                      app.manage(std::make_shared<std::string>("bootstrapped"));
                                  }
                                  return {};
                              }});
    }
    // Managed after the plugins are registered, yet the setup above finds it: build puts the state
    // in place first and runs the setups afterwards.
    builder.manage(std::make_shared<Counter>());
    auto app = builder.build(make_context());
    ASSERT_TRUE(app) << app.error().render();
    EXPECT_EQ(*order, (std::vector<std::string>{"os", "log", "app-bootstrap", "global-shortcut"}));
    EXPECT_EQ(*app->handle().state<std::string>(), "bootstrapped");
}

TEST(Builder, FailingSetupFailsTheBuildWithItsErrorAndStopsLaterSetups) {
    bool later_ran = false;
    Builder builder;
    builder.plugin(Plugin{"first", {}, [](AppHandle&) -> Result<> { return fail("disk on fire"); }});
    builder.plugin(Plugin{"second", {}, [&](AppHandle&) -> Result<> {
                              later_ran = true;
                              return {};
                          }});
    auto app = builder.build(make_context());
    ASSERT_FALSE(app);
    // The rendered error has to name the plugin that failed as well as the cause its setup
    // returned.
    EXPECT_NE(app.error().render().find("first"), std::string::npos) << app.error().render();
    EXPECT_NE(app.error().render().find("disk on fire"), std::string::npos) << app.error().render();
    EXPECT_FALSE(later_ran);
}

TEST(Builder, ManagingOneTypeTwiceStopsTheProgram) {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    // The second Counter is a different object, but the type is already taken. The panic arrives
    // here as a C++ exception, which is why it can be asserted.
    EXPECT_THROW(builder.manage(std::make_shared<Counter>()), Panic);
}

// A builder is filled on one thread: the first call binds it, a second thread panics.
TEST(Builder, ASecondThreadPanicsAndTheFirstKeepsFillingIt) {
    Builder builder;
    // Binds the builder to the test thread. Without it, the first entry of the table would run on
    // an unbound builder and bind it to the other thread.
    builder.runtime_threads(1);
    // Each entry pairs a method's qualified name, from which the expected panic text is made, with
    // a call to run on the other thread.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"Builder::runtime_threads", [&] { builder.runtime_threads(2); }},
        {"Builder::plugin", [&] { builder.plugin(Plugin{"late", {}, [](AppHandle&) -> Result<> { return {}; }}); }},
        {"Builder::manage", [&] { builder.manage(std::make_shared<Counter>()); }},
        {"Builder::build", [&] { (void)builder.build(make_context()); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(merivane::testing::panic_on_other_thread(call), merivane::testing::off_thread_message(name));
    int ran = 0;
    builder.plugin(Plugin{"first", {}, [&](AppHandle&) -> Result<> {
                              ++ran;
                              return {};
                          }});
    // The refused calls leave the builder usable: the binding thread can still add a plugin and
    // build.
    auto app = builder.build(make_context());
    ASSERT_TRUE(app) << app.error().render();
    EXPECT_EQ(ran, 1) << "only the first thread's plugin was added";
}

TEST(Builder, CallsTheAuthorityBuilderOnceAndKeepsEngineSettings) {
    int calls = 0;
    auto context = make_context();
    // The context carries a function instead of a finished input. Counting its calls shows that
    // build asks for the input once and keeps the result, whose single "fs" entry is read back
    // below.
    context.authority = [&calls] {
        ++calls;
        AuthorityInput input;
        input.access_list.global_scopes["fs"].allow.push_back(Json{{"path", "**"}});
        return input;
    };
    platform::engine::EngineSettings engine;
    engine.log_severity = 99;
    engine.root_cache_path = "/tmp/cache/merivane-cef";
    Builder builder;
    builder.engine_settings(engine);
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error().render();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(app->handle().access_list().global_scopes.at("fs").allow.size(), 1u);
    EXPECT_EQ(app->handle().engine_settings().log_severity, 99);
    EXPECT_EQ(app->handle().engine_settings().root_cache_path, "/tmp/cache/merivane-cef");
}

TEST(AppRun, CreatesConfiguredWindowsThenRunsSetupThenDeliversReady) {
    std::vector<std::string> seen_by_setup;
    Builder builder;
    builder.setup([&](AppHandle& app) -> Result<> {
        for (auto& window : app.windows())
            seen_by_setup.push_back(window.label);
        // Setup runs on the loop's main thread, not on the test thread that started the app.
        EXPECT_TRUE(app.on_main_thread());
        return {};
    });
    // The false argument marks "later" as a window not to create at start, so setup sees only
    // "main" and "side", in configured order.
    auto context = make_context({}, {window_config("main"), window_config("later", false), window_config("side")});
    auto running = RunningApp::start(std::move(builder), std::move(context));
    ASSERT_TRUE(running);
    EXPECT_EQ(seen_by_setup, (std::vector<std::string>{"main", "side"}));
    auto events = running->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "ready") << "setup and Ready come before the queued window events";
    EXPECT_FALSE(running->handle().window("later"));
}

TEST(AppRun, PrintsOneLinePerCreatedWindowWithAWorkingTokenAddress) {
    auto running = RunningApp::start(Builder{}, make_context({}, {window_config("main"), window_config("files")}));
    ASSERT_TRUE(running);
    auto app = running->handle();
    // Created at run time, this window must print a line just as the two configured ones do, which
    // makes three.
    ASSERT_TRUE(app.create_window(window_config("agent")));
    auto lines = running->lines();
    ASSERT_EQ(lines.size(), 3u);
    // The groups capture the label, the port and a token of 32 lowercase hex digits.
    const merivane::testing::Regex shape(R"(window ([a-z]+) http://127\.0\.0\.1:(\d+)/index\.html\?token=([0-9a-f]{32}))");
    std::set<std::string> tokens;
    for (auto& line : lines) {
        merivane::testing::RegexGroups m;
        ASSERT_TRUE(merivane::testing::regex_match(line, m, shape)) << line;
        EXPECT_EQ(std::stoi(m[2]), app.ipc_port());
        // The printed address, from "http" to the end of the line, must be the very one the app
        // gives for that label.
        EXPECT_EQ(*app.page_url(m[1]), line.substr(line.find("http")));
        // The set drops duplicates, so it reaches three entries only when no two windows share a
        // token.
        tokens.insert(m[3]);
    }
    EXPECT_EQ(tokens.size(), 3u) << "each window has its own token";
}

TEST(AppRun, ExitRaisesExitRequestedThenExitAndReturnsTheCode) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    running->handle().exit(3);
    EXPECT_EQ(running->wait_exit(), 3);
    // Read only after wait_exit has returned, so the last two entries are the request and the
    // exit, both carrying code 3.
    auto events = running->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "exit-requested:3");
    EXPECT_EQ(events.back(), "exit:3");
}

TEST(AppRun, PreventedExitKeepsTheLoopRunning) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    // Set before the exit call, because the loop could otherwise end with code 5 before the flag
    // takes effect.
    running->prevent_exit(true);
    running->handle().exit(5);
    ASSERT_TRUE(wait_until([&] {
        auto events = running->events();
        return !events.empty() && events.back() == "exit-requested:5";
    }));
    // The loop still serves tasks after the prevented request.
    std::atomic<bool> ran{false};
    running->handle().post([&] { ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    // Twenty more milliseconds must pass without an exit, so the refused request is not carried
    // out late.
    EXPECT_FALSE(running->wait_exit(20ms));
    running->prevent_exit(false);
    // The result is 0 and not 5, so the prevented request left no code behind.
    running->handle().exit(0);
    EXPECT_EQ(running->wait_exit(), 0);
}

TEST(AppRun, ClosingTheLastWindowAsksToExitWithoutACode) {
    auto running = RunningApp::start(Builder{}, make_context({}, {window_config("main"), window_config("files")}));
    ASSERT_TRUE(running);
    auto app = running->handle();
    ASSERT_TRUE(app.close_window("files"));
    // One window is still open, so the loop goes on. Closing "main" next raises a request recorded
    // with "none" as its code, and the app then exits with 0.
    EXPECT_FALSE(running->wait_exit(20ms));
    ASSERT_TRUE(app.close_window("main"));
    EXPECT_EQ(running->wait_exit(), 0);
    auto events = running->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "window-destroyed:files"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "exit-requested:none"), events.end());
}

TEST(AppRun, PostRunsTasksOnTheMainThreadInOrder) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    EXPECT_FALSE(app.on_main_thread());
    // The vector needs no lock: only the main thread appends to it, and the test reads it after
    // the atomic counter has reached 50, which orders every append before the read.
    auto seen = std::make_shared<std::vector<int>>();
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        app.post([app, seen, i, &done] {
            EXPECT_TRUE(app.on_main_thread());
            seen->push_back(i);
            ++done;
        });
    }
    ASSERT_TRUE(wait_until([&] { return done.load() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ((*seen)[i], i);
}

// The queue answers whether it took a task: once the loop has ended it refuses one, dropping it
// unrun at once, before the call returns.
TEST(AppRun, PostAnswersWhetherTheQueueTookTheTask) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    std::atomic<bool> ran{false};
    EXPECT_TRUE(app.post([&] { ran = true; }));
    ASSERT_TRUE(wait_until([&] { return ran.load(); }));
    app.exit(0);
    EXPECT_EQ(running->wait_exit(), 0);

    // The test's only strong reference moves into the task below, so the weak pointer expires
    // exactly when that task is destroyed.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    bool late_ran = false;
    EXPECT_FALSE(app.post([held = std::move(held), &late_ran] { late_ran = true; }));
    // A task kept in the queue would also leave late_ran false. The expired pointer is what proves
    // it was dropped before post returned.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(late_ran);
}

TEST(Windows, RecordsTitleSizeFullscreenVisibilityAndFocus) {
    auto running = RunningApp::start(Builder{}, make_context({}, {window_config("main"), window_config("files")}));
    ASSERT_TRUE(running);
    auto app = running->handle();
    ASSERT_TRUE(app.set_title("main", "Workspace"));
    ASSERT_TRUE(app.set_size("main", 1024, 768));
    ASSERT_TRUE(app.set_fullscreen("main", true));
    ASSERT_TRUE(app.set_focus("files"));
    // This is a copy taken at this moment, so it is fetched after the setters. Later changes are
    // checked through fresh lookups.
    auto main = *app.window("main");
    EXPECT_EQ(main.title, "Workspace");
    EXPECT_EQ(main.width, 1024);
    EXPECT_EQ(main.height, 768);
    EXPECT_TRUE(main.fullscreen);
    EXPECT_FALSE(main.focused);
    EXPECT_TRUE(app.window("files")->focused);
    ASSERT_TRUE(app.set_focus("main"));
    EXPECT_TRUE(app.window("main")->focused);
    EXPECT_FALSE(app.window("files")->focused) << "only one window holds the focus";
    // Hiding the window that has the focus takes the focus from it.
    ASSERT_TRUE(app.set_visible("main", false));
    EXPECT_FALSE(app.window("main")->focused);

    EXPECT_FALSE(app.set_title("nope", "x"));
    // A width of zero is refused even though the height is valid.
    EXPECT_FALSE(app.set_size("main", 0, 10));
}

TEST(Windows, RefusesDuplicateAndUnsafeLabelsAndRemoteUrls) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    struct Case {
        std::string label;
        std::string url;
    };
    // "main" already exists in the default context. The other cases break one part each; a label
    // with a newline, for example, would split its printed line in two.
    for (const Case& c : {Case{"main", "index.html"}, Case{"", "index.html"}, Case{"bad label", "index.html"},
                          Case{"evil\nwindow x", "index.html"}, Case{"remote", "https://example.com/"},
                          Case{"spaced", "index.html x"}}) {
        WindowConfig config = window_config(c.label);
        config.url = c.url;
        EXPECT_FALSE(app.create_window(config)) << "label '" << c.label << "' url '" << c.url << "'";
    }
    EXPECT_EQ(running->lines().size(), 1u) << "no line for a refused window";
    EXPECT_EQ(app.windows().size(), 1u);
}

TEST(Windows, RendererTerminationReachesTheHookWithTheWindow) {
    // The hook may run on another thread, so the mutex guards the record. Both are declared before
    // the app because the hook holds references to them.
    std::mutex mutex;
    std::optional<std::pair<WindowInfo, RendererTermination>> seen;
    Builder builder;
    builder.renderer_terminated_hook([&](const WindowInfo& window, const RendererTermination& report) {
        std::lock_guard lock(mutex);
        seen.emplace(window, report);
    });
    auto running = RunningApp::start(std::move(builder), make_context());
    ASSERT_TRUE(running);
    // The values differ from one another, so a mix-up would show: -5 must arrive as error_code and
    // 4 as kind.
    running->handle().notify_renderer_terminated("main", RendererTermination{"crashed", -5, 4});
    running->handle().notify_renderer_terminated("unknown", RendererTermination{});
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen->first.label, "main");
    EXPECT_EQ(seen->second.kind, 4);
    EXPECT_EQ(seen->second.error_code, -5);
}

TEST(AppHandleGlobal, IsSetOnceAndASecondSetStopsTheProgram) {
    auto app = Builder{}.build(make_context());
    ASSERT_TRUE(app);
    // The global must still be unset here, so nothing that ran earlier in the same process may
    // have set it.
    EXPECT_EQ(app_handle(), nullptr);
    set_app_handle(app->handle());
    ASSERT_NE(app_handle(), nullptr);
    // The global handle refers to the same core as the app's own handle, not to a second
    // application.
    EXPECT_EQ(app_handle()->core(), app->handle().core());
    EXPECT_THROW(set_app_handle(app->handle()), Panic);
}

} // namespace
} // namespace merivane::framework
