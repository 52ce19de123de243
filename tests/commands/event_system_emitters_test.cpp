#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "commands/bindings.hpp"
#include "commands/event_emitter.hpp"
#include "commands/event_system_emitters.hpp"
#include "framework/test_support.hpp"
#include "testing/log_capture.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/events/event.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/json_result.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;
namespace ev = types::events;
using types::JsonResult;

// An event type whose name fails the character check, to reach the check through a registry.
struct SpacedNameEvent {
    static constexpr std::string_view type_name = "SpacedNameEvent";
    static constexpr std::string_view event_name = "spaced name event";
    using Payload = ev::NoValue;
    Payload payload;
};

class SystemEmitters : public ::testing::Test {
protected:
    void SetUp() override {
        framework::Builder builder;
        running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
        ASSERT_TRUE(running);
        TypedBindingsBuilder bindings;
        register_events(bindings);
        auto list = bindings.events();
        list.push_back({SpacedNameEvent::event_name, SpacedNameEvent::type_name});
        auto registry = std::make_shared<EventRegistry>();
        registry->insert_all(list);
        running->handle().manage(registry);
    }

    // What an in-process listener of `name` receives while `send` runs; none if nothing arrives.
    std::optional<std::string> received(std::string_view name, const std::function<Result<>()>& send, Result<>& outcome,
                                        bool expect_delivery) {
        auto app = running->handle();
        std::mutex mutex;
        std::optional<std::string> seen;
        auto id = app.listen(std::string(name), [&](const Json& payload) {
            std::lock_guard lock(mutex);
            seen = payload.dump();
        });
        outcome = send();
        if (expect_delivery) {
            EXPECT_TRUE(wait_until([&] {
                std::lock_guard lock(mutex);
                return seen.has_value();
            })) << name;
        }
        app.unlisten(id);
        std::lock_guard lock(mutex);
        return seen;
    }

    std::unique_ptr<RunningApp> running;
};

TEST_F(SystemEmitters, EachSendsTheCallersPayloadUnchangedUnderItsNameReturnsTheOutcomeAndLogsNothing) {
    auto app = running->handle();
    const ev::ScreenshotEvent screenshot{{"app", "cap", JsonResult<ev::EmitScreenshot>::err({5, "capture failed"})}};
    const ev::BatteryChangeEvent battery{JsonResult<ev::EnergySource>::err({2, "no battery"})};
    const ev::LangChangeEvent lang{JsonResult<ev::KeyboardLayout>::ok({"ru"})};
    const ev::NetworkChangeEvent network{JsonResult<ev::Network>::ok({ev::NetworkType::Ethernet, std::nullopt, true, false})};
    const ev::GlobalShortcutTriggeredEvent shortcut{{ev::ShortcutAction::SwitchAppForward, ev::ShortcutTriggerState::Pressed}};
    const ev::TimeZoneChangeEvent zone{{1700000000000, 330}};
    const ev::AppExitPrepareRequested prepare{{42, ev::AppExitPrepareStage::Save}};
    struct Case {
        std::string_view event;
        std::function<Result<>()> send;
        std::string payload_before;  // the caller's payload as the wire writer writes it
        std::string expected;
    };
    const Case cases[] = {
        {"screenshot-event", [&] { return emit_screenshot_event(app, screenshot); }, wire::to_text(screenshot.payload),
         R"({"app_id":"app","capture_id":"cap","result":{"status":"err","data":{"code":5,"message":"capture failed"}}})"},
        {"battery-change-event", [&] { return emit_battery_change_event(app, battery); }, wire::to_text(battery.payload),
         R"({"status":"err","data":{"code":2,"message":"no battery"}})"},
        {"lang-change-event", [&] { return emit_lang_change_event(app, lang); }, wire::to_text(lang.payload),
         R"({"status":"ok","data":{"language":"ru"}})"},
        {"network-change-event", [&] { return emit_network_change_event(app, network); }, wire::to_text(network.payload),
         R"({"status":"ok","data":{"networkType":"ethernet","signal":null,"isNetworkAvailable":true,"wifiEnabled":false}})"},
        {"global-shortcut-triggered-event", [&] { return emit_global_shortcut_triggered_event(app, shortcut); },
         wire::to_text(shortcut.payload), R"({"action":"switch-app-forward","state":"Pressed"})"},
        {"time-zone-change-event", [&] { return emit_time_zone_change_event(app, zone); }, wire::to_text(zone.payload),
         R"({"unixTimeMs":1700000000000,"utcOffsetMinutes":330})"},
        {"app-exit-confirm-requested", [&] { return emit_app_exit_confirm_requested(app); }, "null", "null"},
        {"app-exit-prepare-requested", [&] { return emit_app_exit_prepare_requested(app, prepare); },
         wire::to_text(prepare.payload), R"({"requestId":42,"stage":"save"})"},
    };
    for (const auto& c : cases) {
        merivane::testing::LogCapture log;
        Result<> outcome;
        auto seen = received(c.event, c.send, outcome, true);
        EXPECT_TRUE(outcome.has_value()) << c.event;
        EXPECT_EQ(seen.value_or("<nothing>"), c.expected) << c.event;
        EXPECT_EQ(c.payload_before, c.expected) << c.event << ": the emitter added to or changed the payload";
        EXPECT_FALSE(log.contains("")) << c.event << ": the emitter logged";  // "" matches any line
    }
}

TEST_F(SystemEmitters, AnIllegalRegisteredNameIsRefusedWithItsTextAndNothingIsDeliveredOrLogged) {
    merivane::testing::LogCapture log;
    Result<> outcome;
    auto seen = received(SpacedNameEvent::event_name, [&] { return emit_event(running->handle(), SpacedNameEvent{}); },
                         outcome, false);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().render(),
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: spaced name event");
    EXPECT_FALSE(seen.has_value());
    EXPECT_FALSE(log.contains(""));
}

TEST_F(SystemEmitters, ATypedListenerGetsTheEmittersOwnPayloadOfItsTypeOnlyUntilItLeaves) {
    auto app = running->handle();
    std::vector<const ev::TimeZoneChangeEvent::Payload*> seen;
    std::vector<std::int64_t> offsets;
    auto id = app.listen<ev::TimeZoneChangeEvent>([&](const ev::TimeZoneChangeEvent::Payload& payload) {
        seen.push_back(&payload);
        offsets.push_back(payload.utc_offset_minutes);
    });

    const ev::TimeZoneChangeEvent zone{{1700000000000, 330}};
    ASSERT_TRUE(emit_event(app, zone));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], &zone.payload) << "the listener is handed the emitter's value, not one read back from text";
    ASSERT_TRUE(emit_to<ev::TimeZoneChangeEvent>(app, "main", {1700000000001, -60}));
    ASSERT_TRUE(emit_lang_change_event(app, ev::LangChangeEvent{JsonResult<ev::KeyboardLayout>::ok({"ru"})}));
    ASSERT_TRUE(app.emit("time-zone-change-event", Json{{"unixTimeMs", 1}, {"utcOffsetMinutes", 5}}));
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{330, -60})) << "another type and the name's text alone reach it not";

    app.unlisten(id);
    ASSERT_TRUE(emit_event(app, zone));
    EXPECT_EQ(offsets.size(), 2u) << "an unlistened typed listener was called";
}

TEST_F(SystemEmitters, ARefusedEventReachesNoTypedListener) {
    auto app = running->handle();
    int calls = 0;
    auto id = app.listen<SpacedNameEvent>([&](const ev::NoValue&) { ++calls; });
    EXPECT_FALSE(emit_event(app, SpacedNameEvent{}));
    EXPECT_EQ(calls, 0);
    app.unlisten(id);
}

} // namespace
} // namespace merivane::commands
