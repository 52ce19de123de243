/*
 * Drives the analytics commands end to end: a test sends JSON text over a WebSocket, the command
 * app answers, and the test checks both the reply and the state of the client behind it. Setup
 * starts the app, hands it a shared client, then connects with the token cut from the main page's
 * URL; each step needs the one before it. Because the tests hold the same client object as the
 * app, they can look at its pending events and stored messenger status right after a call is
 * answered.
 */
#include <gtest/gtest.h>

#include "analytics/analytics.hpp"
#include "analytics_fixture.hpp"
#include "commands/command_app.hpp"
#include "framework/test_support.hpp"

namespace merivane::analytics {
namespace {

using framework::testing::WsClient;

// The two analytics commands, registered as the program does, called by a page over the
// loopback transport.
class AnalyticsCommands : public testing::AnalyticsFixture {
protected:
    void SetUp() override {
        AnalyticsFixture::SetUp();
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) { register_commands(r); });
        ASSERT_TRUE(app->started());
        // Ownership moves out of the pointer that make_client() returns into a shared_ptr, because
        // the app and the test bodies have to work on the same client object.
        client = std::shared_ptr<AnalyticsClient>(make_client().release());
        app->handle().manage(client);
        auto url = app->handle().page_url("main");
        ASSERT_TRUE(url.has_value());
        // The 6 is the length of `token=`, so a URL ending in `?token=abc` yields `abc`. The cut
        // runs to the end of the URL, so the token must be its last parameter.
        auto token = url->substr(url->find("token=") + 6);
        auto connected = WsClient::connect(app->handle().ipc_port(), "/ipc?token=" + token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
    }
    void TearDown() override {
        // The client is shut down while the app that was given it still exists, and the socket is
        // closed before the app it talks to.
        client->shutdown();
        ws.reset();
        app.reset();
        AnalyticsFixture::TearDown();
    }

    // The reply as the page receives it: {"id":..,"ok":..} or {"id":..,"err":..}.
    Json call(const std::string& command, const std::string& args_text) {
        // Ids start at 1 for each test, since gtest builds a new fixture object per test. The
        // tests compare whole replies, so an extra call placed earlier in a test shifts the ids it
        // expects.
        int id = ++next_id;
        // args_text is spliced in unquoted and must itself be valid JSON; this lets a test choose
        // the exact shape and key order that is sent.
        EXPECT_TRUE(ws->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":)" + args_text + "}"));
        auto reply = ws->read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; });
        EXPECT_TRUE(reply.has_value());
        // The missing reply is already recorded as a failure above; the null value just avoids
        // dereferencing an empty result.
        return reply ? *reply : Json();
    }

    std::unique_ptr<commands::testing::CommandApp> app;
    std::shared_ptr<AnalyticsClient> client;
    std::unique_ptr<WsClient> ws;
    int next_id = 0;
};

TEST_F(AnalyticsCommands, AMalformedEventIsRefusedBeforeTheBodyRuns) {
    const std::string prefix = "invalid args `event` for command `analytics_capture`: ";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"event":"app_signed_in","properties":{}})", "invalid type: map, expected unit variant AnalyticsEvent::AppSignedIn"},
        {R"(["app_launched"])", "invalid length 1, expected adjacently tagged enum AnalyticsEvent"},
        {R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":"home"}})",
         "unknown variant `home`, expected `minimized` or `closed`"},
        {R"({"event":"context_exited","properties":{"context_id":5,"kind":"nope"}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"event":"workspace_snapshot","properties":{"total":4294967296,"active":0,"archived":0}})",
         "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& [event, text] : cases) {
        auto reply = call("analytics_capture", R"({"event":)" + event + "}");
        EXPECT_EQ(reply.value("err", Json()), prefix + text) << event;
    }
    // The full message lists the whole catalogue, so the check covers its two ends: the first name
    // offered and the last two.
    auto unknown = call("analytics_capture", R"({"event":{"event":"AppLaunched","properties":{}}})");
    const std::string err = unknown.value("err", std::string());
    EXPECT_TRUE(err.starts_with(prefix + "unknown variant `AppLaunched`, expected one of `app_launched`, ")) << err;
    EXPECT_TRUE(err.ends_with("`main_menu_item_opened`, `password_entry_changed`")) << err;
    auto missing = call("analytics_capture", "{}");
    EXPECT_EQ(missing.value("err", Json()),
              "invalid args `event` for command `analytics_capture`: command analytics_capture missing required key event");
    EXPECT_EQ(client->pending_count(), 0u) << "a refused event was captured";
}

TEST_F(AnalyticsCommands, CaptureAnswersNullWhetherTheEventIsQueuedOrDropped) {
    auto queued = call("analytics_capture", R"({"event":{"event":"file_downloaded","properties":{"context_id":"c"}}})");
    EXPECT_EQ(queued, (Json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(client->pending_count(), 1u);
    // Consent is changed after the client was built and takes effect on the next capture. The
    // event already queued stays, so the count remains 1 instead of going to 2 or 0.
    consent->store(StatisticsConsent::Denied);
    auto dropped = call("analytics_capture", R"({"event":["file_downloaded",{"context_id":"c"}]})");
    EXPECT_EQ(dropped, (Json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(client->pending_count(), 1u);
}

TEST_F(AnalyticsCommands, TheMessengerStatusIsStoredAndReportedWithLaterEvents) {
    EXPECT_EQ(client->prepare(AppSignedIn{}).properties["analytics_telegram_status"], "unknown");
    auto reply = call("analytics_set_telegram_status", R"({"status":"authorized"})");
    EXPECT_EQ(reply, (Json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(client->prepare(AppSignedIn{}).properties["analytics_telegram_status"], "authorized");
    auto refused = call("analytics_set_telegram_status", R"({"status":"Authorized"})");
    EXPECT_EQ(refused.value("err", Json()),
              "invalid args `status` for command `analytics_set_telegram_status`: unknown variant `Authorized`, "
              "expected one of `unknown`, `authorized`, `unauthorized`");
    // The refused call, wrong only in its capital letter, leaves the earlier status in place.
    EXPECT_EQ(client->telegram_status(), types::args::MessengerAuthStatus::Authorized);
}

} // namespace
} // namespace merivane::analytics
