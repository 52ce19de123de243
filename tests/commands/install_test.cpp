// The areas' installs: ports found by type, a port nobody provides stopping the assembly with its
// name and the area that needs it, slots in install order (stop in reverse), states named once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/dispatcher.hpp"
#include "commands/install.hpp"
#include "plugins/keychain/keychain_rows.hpp"
#include "framework/test_support.hpp"
#include "framework/runtime.hpp"
#include "testing/poll.hpp"

namespace merivane::commands {
namespace {

using testing::CommandApp;

// Two ports of the same shape: only their types tell them apart.
struct GreetingPort {
    static constexpr std::string_view port_name = "GreetingPort";
    std::function<std::string()> text;
};
MERIVANE_PORT_MEMBERS(GreetingPort, text)
struct FarewellPort {
    static constexpr std::string_view port_name = "FarewellPort";
    std::function<std::string()> text;
};
MERIVANE_PORT_MEMBERS(FarewellPort, text)

struct InstallRun {
    CommandRegistry registry;
    Install install{registry};
};

// A state of "another area", named by a row as "KeychainState".
struct ForeignState {
    int value = 7;
};

// An application running what `install` made, its calls dispatched over `registry`.
std::unique_ptr<framework::testing::RunningApp> start_installed(Install& install, std::shared_ptr<CommandRegistry> registry) {
    framework::Builder builder;
    install.manage_states(builder);
    builder.manage(registry);
    builder.invoke_handler(command_dispatcher(registry));
    return framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
}

TEST(Install, UsedPortsResolveToTheProviderOfTheirType) {
    InstallRun run;
    run.install.begin_area("user");
    auto greeting = run.install.use<GreetingPort>();
    auto farewell = run.install.use<FarewellPort>();
    EXPECT_FALSE(greeting.resolved());
    run.install.begin_area("hello");
    run.install.provide(GreetingPort{.text = [] { return std::string("hello"); }});
    run.install.begin_area("bye");
    run.install.provide(FarewellPort{.text = [] { return std::string("bye"); }});

    ASSERT_TRUE(run.install.complete());
    ASSERT_TRUE(greeting.resolved());
    EXPECT_EQ(greeting->text(), "hello");
    EXPECT_EQ(farewell->text(), "bye");
}

TEST(Install, APortNobodyProvidesStopsTheAssemblyNamingItAndItsUser) {
    InstallRun run;
    run.install.begin_area("hello");
    run.install.provide(GreetingPort{.text = [] { return std::string("hello"); }});
    run.install.begin_area("files");
    (void)run.install.use<GreetingPort>();
    auto farewell = run.install.use<FarewellPort>();

    auto completed = run.install.complete();
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().render(), "files needs the port FarewellPort, which no area provides");
    EXPECT_FALSE(farewell.resolved());
    EXPECT_THROW((void)farewell->text, Panic);
}

TEST(Install, APortProvidedTwiceStopsTheAssemblyNamingBothAreas) {
    InstallRun run;
    run.install.begin_area("first");
    run.install.provide(GreetingPort{.text = [] { return std::string("first"); }});
    run.install.begin_area("second");
    run.install.provide(GreetingPort{.text = [] { return std::string("second"); }});
    auto completed = run.install.complete();
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().render(), "first and second both provide the port GreetingPort");
}

// A port of three members, for the member its provider leaves unset.
struct LampPort {
    static constexpr std::string_view port_name = "LampPort";
    std::function<void()> on;
    std::function<void()> off;
    std::shared_ptr<int> bulb;
};
MERIVANE_PORT_MEMBERS(LampPort, on, off, bulb)

struct UnsetMemberCase {
    std::string label;
    LampPort port;
    std::string error; // empty: the assembly completes
};

class PortMembers : public ::testing::TestWithParam<UnsetMemberCase> {};

TEST_P(PortMembers, APortProvidedWithAMemberUnsetStopsTheAssemblyNamingIt) {
    InstallRun run;
    run.install.begin_area("desk");
    auto lamp = run.install.use<LampPort>();
    run.install.begin_area("lights");
    run.install.provide(GetParam().port);
    auto completed = run.install.complete();
    if (GetParam().error.empty()) {
        ASSERT_TRUE(completed) << completed.error().render();
        EXPECT_EQ(*lamp->bulb, 60);
        EXPECT_EQ(*PortRef<LampPort>::of(GetParam().port)->bulb, 60);
        return;
    }
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().render(), GetParam().error);
    EXPECT_FALSE(lamp.resolved());
    // A test's own port is held to the same rule.
    EXPECT_THROW((void)PortRef<LampPort>::of(GetParam().port), Panic);
}

const auto kLampSwitch = [] {};
const auto kLampBulb = std::make_shared<int>(60);

INSTANTIATE_TEST_SUITE_P(
    Install, PortMembers,
    ::testing::Values(
        UnsetMemberCase{"whole", {.on = kLampSwitch, .off = kLampSwitch, .bulb = kLampBulb}, ""},
        UnsetMemberCase{"first", {.off = kLampSwitch, .bulb = kLampBulb}, "lights provides the port LampPort without its member on"},
        UnsetMemberCase{"middle", {.on = kLampSwitch, .bulb = kLampBulb}, "lights provides the port LampPort without its member off"},
        UnsetMemberCase{"pointer", {.on = kLampSwitch, .off = kLampSwitch}, "lights provides the port LampPort without its member bulb"},
        UnsetMemberCase{"empty", {}, "lights provides the port LampPort without its member on"}),
    [](const auto& info) { return info.param.label; });

// Three areas, each noting its slots in one log.
std::vector<std::string> g_install_slot_log;

template <char Name>
void noting_install(Install& in) {
    for (auto sequence : {Sequence::start, Sequence::ready, Sequence::exit, Sequence::stop}) {
        in.on(sequence, [sequence](framework::AppHandle&) -> Result<> {
            static constexpr std::string_view labels[] = {"start", "ready", "exit", "stop"};
            g_install_slot_log.push_back(std::string(labels[static_cast<int>(sequence)]) + " " + Name);
            return {};
        });
    }
}

TEST(Install, SlotsRunInInstallOrderAndStopSlotsInReverse) {
    CommandApp app([](CommandRegistry&) {});
    ASSERT_TRUE(app.started());
    InstallRun run;
    static constexpr Area areas[] = {{"a", &noting_install<'a'>}, {"b", &noting_install<'b'>}, {"c", &noting_install<'c'>}};
    ASSERT_TRUE(install_areas(run.install, areas));
    auto installed = run.install.installed();
    g_install_slot_log.clear();
    for (auto sequence : {Sequence::start, Sequence::ready, Sequence::exit, Sequence::stop})
        ASSERT_TRUE(installed->run(sequence, app.handle()));
    EXPECT_EQ(g_install_slot_log, (std::vector<std::string>{"start a", "start b", "start c", "ready a", "ready b",
                                                            "ready c", "exit a", "exit b", "exit c", "stop c",
                                                            "stop b", "stop a"}));
    EXPECT_EQ(installed->slots(Sequence::stop).front().area, "a");
}

TEST(Install, AFailedStartSlotStopsTheStartNamingItsArea) {
    CommandApp app([](CommandRegistry&) {});
    ASSERT_TRUE(app.started());
    InstallRun run;
    bool later_ran = false;
    run.install.begin_area("db");
    run.install.on(Sequence::start, [](framework::AppHandle&) -> Result<> { return fail("no storage folder"); });
    run.install.begin_area("auth");
    run.install.on(Sequence::start, [&later_ran](framework::AppHandle&) -> Result<> {
        later_ran = true;
        return {};
    });
    ASSERT_TRUE(run.install.complete());
    auto started = run.install.installed()->run(Sequence::start, app.handle());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().render(), "db could not start: no storage folder");
    EXPECT_FALSE(later_ran);
}

// One call names a state for the rows and manages it; a body of another area takes it as a
// PortedState and reaches it through a port.
TEST(Install, StateIsNamedForTheRowsAndManagedByOneCall) {
    auto registry = std::make_shared<CommandRegistry>();
    Install install(*registry);
    install.begin_area("keychain");
    install.state("KeychainState", std::make_shared<ForeignState>());
    install.begin_area("reader");
    auto greeting = install.use<GreetingPort>();
    registry->add(rows::keychain_delete_secret,
                  [greeting](const CommandContext& call, PortedState, std::string key) -> CommandResult<void> {
                      if (call.app().state<ForeignState>()->value != 7) return std::unexpected(CommandFailure("state"));
                      return std::unexpected(CommandFailure(greeting->text() + " " + key));
                  });
    install.begin_area("hello");
    install.provide(GreetingPort{.text = [] { return std::string("hello"); }});
    ASSERT_TRUE(install.complete());

    auto running = start_installed(install, registry);
    ASSERT_TRUE(running);
    auto reply = framework::testing::invoke_and_wait(running->handle(), "main", "keychain_delete_secret",
                                                     framework::JsonArgs::from_json(Json{{"key", "k"}}));
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    EXPECT_EQ(framework::testing::as_json(*reply).error(), Json("hello k"));
}

TEST(Install, APortedStateThatIsNotManagedRejectsTheCallAsAMissingState) {
    CommandApp app([](CommandRegistry& r) {
        r.add_state<ForeignState>("KeychainState");
        r.add(rows::keychain_delete_secret, [](const CommandContext&, PortedState, std::string) -> CommandResult<void> {
            return {};
        });
    });
    ASSERT_TRUE(app.started());
    auto reply = app.call("keychain_delete_secret", {{"key", "k"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Json("state not managed for field `state` on command `keychain_delete_secret`. You must "
                                  "call `.manage()` before using this command"));
}


// The application's orderly stop with the areas in it: a call arriving during the stop is refused
// as shutting down and runs no body; the call in flight finishes first; the stop slots run in
// reverse install order while the pools still run; the pools stop (a task running on them ends
// first); the release slot (the database's) runs last.
TEST(Install, TheStopRefusesCallsFinishesThoseInFlightThenStopsTheAreasThePoolsAndReleasesTheDatabase) {
    std::mutex mutex;
    std::vector<std::string> log;
    auto note = [&](std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    };
    std::atomic<bool> release_body{false}, body_started{false}, pool_task_started{false}, let_pool_task_end{false};
    std::atomic<int> bodies{0};
    std::string refusal;

    auto registry = std::make_shared<CommandRegistry>();
    Install install(*registry);
    install.begin_area("db");
    install.state("KeychainState", std::make_shared<ForeignState>());
    install.on(Sequence::release, [&](framework::AppHandle&) -> Result<> {
        note("release db");
        return {};
    });
    install.begin_area("a");
    install.on(Sequence::stop, [&](framework::AppHandle&) -> Result<> {
        // The pool still runs: the task b left there has started and is held.
        EXPECT_TRUE(::merivane::testing::poll_until([&] { return pool_task_started.load(); }));
        note("stop a");
        let_pool_task_end = true;
        return {};
    });
    install.begin_area("b");
    registry->add(rows::keychain_delete_secret, [&](const CommandContext&, PortedState, std::string key) -> CommandResult<void> {
        ++bodies;
        if (key == "held") {
            body_started = true;
            EXPECT_TRUE(::merivane::testing::poll_until([&] { return release_body.load(); }));
            note("held call replied");
        }
        return {};
    });
    install.on(Sequence::stop, [&](framework::AppHandle& app) -> Result<> {
        note("stop b");
        auto reply = framework::testing::invoke_and_wait(app, "main", "keychain_delete_secret",
                                                         framework::JsonArgs::from_json(Json{{"key", "late"}}));
        if (reply && !*reply) refusal = framework::testing::as_json(*reply).error().dump();
        app.runtime().spawn_blocking([&] {
            pool_task_started = true;
            EXPECT_TRUE(::merivane::testing::poll_until([&] { return let_pool_task_end.load(); }));
            note("pool task ended");
        });
        return {};
    });
    ASSERT_TRUE(install.complete());

    auto running = start_installed(install, registry);
    ASSERT_TRUE(running);
    auto app = running->handle();
    auto installed = install.installed();
    add_area_stop_step(app, installed);

    std::thread held([&] {
        (void)framework::testing::invoke_and_wait(app, "main", "keychain_delete_secret",
                                                  framework::JsonArgs::from_json(Json{{"key", "held"}}));
    });
    ASSERT_TRUE(::merivane::testing::poll_until([&] { return body_started.load(); }));
    std::thread stopper([&] {
        running->stop();
        note("pools stopped");
        (void)installed->run(Sequence::release, app);
    });
    ASSERT_TRUE(::merivane::testing::poll_until([&] { return app.stopping(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(log.empty()); // the areas wait for the call in flight
    }
    release_body = true;
    held.join();
    stopper.join();
    EXPECT_EQ(log, (std::vector<std::string>{"held call replied", "stop b", "stop a", "pool task ended", "pools stopped",
                                             "release db"}));
    EXPECT_NE(refusal.find("shutting down"), std::string::npos) << refusal;
    EXPECT_EQ(bodies.load(), 1);
}

} // namespace
} // namespace merivane::commands
