/*
 * Feeds watcher messages to the window procedure and checks its return value, the disk checks it
 * asks for and the events it emits. The procedure works through the callbacks in WatcherServices,
 * so the tests put in their own application handle, clock, battery reading and disk check.
 * Recorded builds a real application that is never run and stores the events that reach two
 * listeners. The first three tests call the procedure on the test thread; the last one runs it
 * from a message queue on a second thread.
 */
#include "testing/memory_assets.hpp"
#include "app/hidden_window_watcher.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "commands/bindings.hpp"
#include "testing/fake_calls.hpp"

namespace merivane::app {
namespace {

namespace msg = platform::messages;
using namespace std::chrono_literals;


// A built (not running) application whose events are recorded; emitting needs no loop.
struct Recorded {
    // The steps depend on each other: the handle comes from the built application, and the
    // registry must be managed before a typed event can be emitted.
    Recorded() {
        framework::GeneratedContext context;
        context.config.identifier = "com.merivane.test";
        context.assets = std::make_unique<::merivane::testing::MemoryAssetTable>(std::map<std::string, std::string>{});
        context.authority = [] { return framework::AuthorityInput{}; };
        framework::Builder builder;
        builder.window_line_sink([](std::string_view) {});
        auto built = builder.build(std::move(context));
        // gtest's fatal assertions cannot be used in a constructor, so a failed build ends the
        // process.
        if (!built) std::abort();
        app.emplace(std::move(*built));
        handle.emplace(app->handle());
        // The typed emitters resolve names through the registry that start-up mounts.
        commands::TypedBindingsBuilder bindings;
        commands::register_events(bindings);
        auto registry = std::make_shared<commands::EventRegistry>();
        registry->insert_all(bindings.events());
        handle->manage(registry);
        // Nothing but these two names is recorded, so the event counts in the tests are counts of
        // these two. The listeners keep this, so the object has to stay in place.
        for (auto event : {time_zone_change_event, battery_change_event})
            handle->listen(std::string(event), [this, event](const Json& payload) {
                std::lock_guard lock(mutex);
                events.emplace_back(std::string(event), payload);
            });
    }
    // Returns a copy made under the lock, so the test thread can look at the events while the
    // watcher thread may still add some.
    std::vector<std::pair<std::string, Json>> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Declared before the handle and so destroyed after it.
    std::optional<framework::App> app;
    std::optional<framework::AppHandle> handle;
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

TEST(HiddenWindowWatcher, MessagesBecomeEventsAndResults) {
    Recorded rec;
    int disk_checks = 0;
    WatcherServices services;
    services.app = [&] { return &*rec.handle; };
    services.emit_disk_if_needed = [&] { ++disk_checks; };
    services.battery_status = [] {
        return Result<types::events::EnergySource>(
            types::events::EnergySource(types::events::EnergyBattery{80, false}));
    };
    // The odd 123 milliseconds show that the event carries milliseconds and does not round to
    // seconds.
    auto fixed = std::chrono::system_clock::time_point{} + 1700000000123ms;
    services.now = [fixed] { return fixed; };

    // The two counts are running totals, so the rows cannot be reordered. Arrival brings the disk
    // checks to 1, query_remove leaves them there, and devnodes_changed, remove_complete and
    // ShellNotify take them to 2, 3 and 4.
    struct Case {
        msg::WatcherMessage message;
        std::intptr_t result;
        int disk_checks_after;
        std::size_t events_after;
    } cases[] = {
        {{msg::WatcherMessageKind::TimeChange}, 0, 0, 1},
        {{msg::WatcherMessageKind::PowerBroadcast, 0x000A}, 1, 0, 2},
        {{msg::WatcherMessageKind::DeviceChange, msg::dbt_device_arrival}, 1, 1, 2},
        {{msg::WatcherMessageKind::DeviceChange, msg::dbt_query_remove}, 1, 1, 2},
        {{msg::WatcherMessageKind::DeviceChange, msg::dbt_devnodes_changed}, 1, 2, 2},
        {{msg::WatcherMessageKind::DeviceChange, msg::dbt_device_remove_complete}, 1, 3, 2},
        {{msg::WatcherMessageKind::ShellNotify, 0, false}, 1, 4, 2},
        {{msg::WatcherMessageKind::Destroy}, 0, 4, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watcher_window_procedure(c.message, services), c.result);
        EXPECT_EQ(disk_checks, c.disk_checks_after);
        EXPECT_EQ(rec.taken().size(), c.events_after);
    }
    auto events = rec.taken();
    EXPECT_EQ(events[0].first, "time-zone-change-event");
    EXPECT_EQ(events[0].second["unixTimeMs"], 1700000000123);
    // The offset depends on the time zone of the machine, so its type is checked and not its
    // value.
    EXPECT_TRUE(events[0].second["utcOffsetMinutes"].is_number_integer());
    EXPECT_EQ(events[1].second.dump(), R"({"status":"ok","data":{"type":"battery","percent":80,"isCharging":false}})");
}

// Without a handle the events are dropped, but the messages get the same answers as before: 0 for
// the time change and 1 for the power message.
TEST(HiddenWindowWatcher, WithoutTheApplicationHandleNothingIsEmitted) {
    int disk_checks = 0;
    WatcherServices services;
    services.app = [] { return nullptr; };
    services.emit_disk_if_needed = [&] { ++disk_checks; };
    services = merivane::testing::with_fakes(std::move(services));
    EXPECT_EQ(watcher_window_procedure({msg::WatcherMessageKind::TimeChange}, services), 0);
    EXPECT_EQ(watcher_window_procedure({msg::WatcherMessageKind::PowerBroadcast}, services), 1);
    EXPECT_EQ(disk_checks, 0);
}

TEST(HiddenWindowWatcher, BatteryFailureIsEmittedAsErrorRecordAndPanicsStayInside) {
    Recorded rec;
    WatcherServices services;
    services.app = [&] { return &*rec.handle; };
    services.emit_disk_if_needed = [] { panic("disk list broke"); };
    services.battery_status = [] {
        return Result<types::events::EnergySource>(fail(Error::coded(501, "battery status is not available in this build")));
    };
    // The callbacks set above must survive this call, since the error record and the panic checked
    // below come from them.
    services = merivane::testing::with_fakes(std::move(services));
    EXPECT_EQ(watcher_window_procedure({msg::WatcherMessageKind::PowerBroadcast}, services), 1);
    EXPECT_EQ(rec.taken().at(0).second["status"], "err");
    // The disk check panics here. The procedure has to keep that to itself and still answer 1.
    EXPECT_EQ(watcher_window_procedure({msg::WatcherMessageKind::DeviceChange, msg::dbt_device_arrival}, services), 1);
}

TEST(HiddenWindowWatcher, LoopRunsUntilDestroyOnItsOwnThread) {
    Recorded rec;
    msg::QueueMessageSource source;
    WatcherServices services;
    services.app = [&] { return &*rec.handle; };
    services.now = [] { return std::chrono::system_clock::now(); };
    services = merivane::testing::with_fakes(std::move(services));
    std::thread watcher([&] { start_device_watcher(source, services); });
    // The queue holds messages, so it does not matter whether the watcher thread is already
    // reading.
    source.post({msg::WatcherMessageKind::TimeChange});
    source.post({msg::WatcherMessageKind::TimeChange});
    // Without this wait the count could be taken before the second message is handled. The five
    // seconds are a limit for failure, not an expected time.
    ASSERT_TRUE(source.wait_drained(5s));
    EXPECT_EQ(rec.taken().size(), 2u);
    source.post({msg::WatcherMessageKind::Destroy});
    source.post({msg::WatcherMessageKind::TimeChange}); // after destroy: never handled
    // The join comes back because Destroy ended the loop; after it the count can no longer change,
    // so the late message is known to be ignored.
    watcher.join();
    EXPECT_EQ(rec.taken().size(), 2u);
}

} // namespace
} // namespace merivane::app
