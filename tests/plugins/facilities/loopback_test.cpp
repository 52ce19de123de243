#include <gtest/gtest.h>

#include "commands/wrapper_bodies.hpp"
#include "framework/test_support.hpp"
#include "platform/audio/endpoint.hpp"
#include "platform/system/battery.hpp"
#include "platform/system/wlan.hpp"
#include "platform/win/desktop.hpp"
#include "plugins/facilities/audio.hpp"
#include "plugins/facilities/monitors.hpp"
#include "testing/poll.hpp"
#include "facilities_fixture.hpp"

// The facilities as a page reaches them: over the loopback WebSocket of a running application.
namespace merivane::facilities {
namespace {

namespace win = platform::win;
using framework::testing::WsClient;

class FacilitiesOverLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        win::stand_in::reset();
        app = testing::facilities_app();
        auto handle = app->handle();
        handle.state<platform::system::PowerSupplies>()->set_root(supplies.path());
        const auto url = handle.page_url("main");
        ASSERT_TRUE(url);
        auto client = WsClient::connect(handle.ipc_port(), "/ipc?token=" + url->substr(url->find("token=") + 6));
        ASSERT_TRUE(client) << client.error().render();
        page = std::move(*client);
    }
    void TearDown() override { win::stand_in::reset(); }
    // The reply frame of one call.
    Json call(const std::string& command, const Json& args = Json::object()) {
        const auto id = ++next_id;
        EXPECT_TRUE(page->send(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
        auto reply = page->read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; });
        EXPECT_TRUE(reply) << command;
        return reply ? *reply : Json();
    }

    testing::ScratchFolder supplies{"loopback-supplies"};
    std::unique_ptr<commands::testing::CommandApp> app;
    std::unique_ptr<WsClient> page;
    std::uint64_t next_id = 0;
};

TEST_F(FacilitiesOverLoopback, BatteryLayoutWifiAndPrivacyAnswerAsThePagesExpect) {
    supplies.write("BAT0/type", "Battery\n");
    supplies.write("BAT0/capacity", "31\n");
    EXPECT_EQ(call("get_battery_status")["ok"].dump(), R"({"type":"battery","percent":31,"isCharging":false})");
    EXPECT_EQ(call("list_privacy_permissions")["ok"], Json::array());
    EXPECT_EQ(call("list_wifi")["ok"], Json::array());
    EXPECT_EQ(call("enable_wifi")["err"], (Json{{"code", 200}, {"message", "Operating system error"}}));
    auto signal = call("get_wifi_signal")["ok"];
    EXPECT_EQ(signal.size(), 4u);
    EXPECT_TRUE(signal["wifiEnabled"].is_null());
    win::stand_in::click(win::stand_in::create_window({.thread = 3}));
    EXPECT_EQ(call("get_keyboard_layout")["ok"].dump(), R"({"language":"en"})");
}

TEST_F(FacilitiesOverLoopback, ScreenshotFailuresAnswerAnEmptyBinaryBody) {
    const auto id = ++next_id;
    ASSERT_TRUE(page->send(Json{{"id", id},
                                {"cmd", "make_screenshot"},
                                {"args",
                                 {{"appId", "6f1c2b7e-0d4a-4e59-9a7b-3c2d1e0f9a8b"},
                                  {"captureId", "c"},
                                  {"cropX", 0},
                                  {"cropY", 0},
                                  {"cropWidth", 0},
                                  {"cropHeight", 10}}}}
                               .dump()));
    auto body = page->read();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, std::string("\0\0\0\0\0\0\0\x01", 8));
    // The connection answers on in JSON.
    EXPECT_EQ(call("list_privacy_permissions")["ok"], Json::array());
}

TEST_F(FacilitiesOverLoopback, TooltipsAreDeletedByArrayOrObjectTwice) {
    testing::main_native_window() = win::stand_in::create_window({.rect = {0, 0, 800, 600}});
    EXPECT_EQ(call("create_tooltip", Json{{"x", 5}, {"y", 5}, {"text", "a"}})["ok"], (Json{{"id", 1}}));
    EXPECT_EQ(call("create_tooltip", Json{{"x", 5}, {"y", 5}, {"text", "b"}})["ok"], (Json{{"id", 2}}));
    for (int round = 0; round < 2; ++round) {
        auto first = call("delete_tooltip", Json{{"tooltip", Json::array({1})}});
        EXPECT_TRUE(first.contains("ok") && first["ok"].is_null()) << first.dump();
        auto second = call("delete_tooltip", Json{{"tooltip", {{"id", 2}}}});
        EXPECT_TRUE(second.contains("ok") && second["ok"].is_null()) << second.dump();
    }
    auto pair = call("delete_tooltip", Json{{"tooltip", Json::array({3, 4})}});
    ASSERT_TRUE(pair["err"].is_string());
    EXPECT_TRUE(pair["err"].get<std::string>().starts_with("invalid args `tooltip`"));
    testing::main_native_window() = 0;
}

TEST(NativeApps, LaunchingRefusesAndRunsNothing) {
    testing::ScratchFolder scratch("launch");
    const auto marker = scratch.path() / "touched";
    auto app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) {
        commands::register_commands(r);
    });
    auto reply = app->call("launch_native_app", Json{{"nativeAppId", "n"},
                                                     {"frontWindowId", "f"},
                                                     {"appKey", "k"},
                                                     {"executable", "/usr/bin/touch"},
                                                     {"args", marker.string()},
                                                     {"x", 0},
                                                     {"y", 0},
                                                     {"width", 10},
                                                     {"height", 10},
                                                     {"startHidden", false}});
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ((*reply)["status"], "Error");
    EXPECT_EQ((*reply)["errors"][0]["message"], "is not a running parallel process");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(AudioWorker, TheApplicationsWorkerReportsACommandsChangeClamped) {
    auto app = testing::facilities_app();
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, bool>> states;
    // The worker and the bodies share the application's audio devices.
    auto worker = AudioWorker::start(AudioWorkerEnvironment{.system = app->handle().state<platform::audio::AudioSystem>(),
                                                            .emit = [&](const types::AudioState& s) -> Result<> {
                                                                std::lock_guard lock(mutex);
                                                                states.emplace_back(s.volume_percent, s.is_muted);
                                                                return {};
                                                            },
                                                            .spawn = [](std::function<void()> task) { task(); }});
    ASSERT_TRUE(app->call("set_volume_command", Json{{"volumePercent", 150}}));
    EXPECT_TRUE(::merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return !states.empty() && states.back() == std::pair<std::uint32_t, bool>{100, false};
    }));
    worker->stop();
}

} // namespace
} // namespace merivane::facilities
