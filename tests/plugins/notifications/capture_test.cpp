#include <fstream>

#include <gtest/gtest.h>

#include "notifications_fixture.hpp"
#include "plugins/notifications/center.hpp"
#include "platform/toasts/app_icons.hpp"
#include "plugins/notifications/kinds/os/capture.hpp"
#include "plugins/notifications/kinds/os/icons.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"

namespace merivane::notifications::testing {
namespace {

using merivane::testing::poll_until;

constexpr std::int64_t kStartMs = 1'700'000'000'000;
std::int64_t ticks_at(std::int64_t ms) { return (ms + 11644473600000LL) * 10000; }

// Writes "notification-center.json" as another program would.
void write_center(NotifyApp& app, const std::string& access, const Json& notifications) {
    std::filesystem::create_directories(app.folder());
    std::ofstream(app.folder() / "notification-center.json") << Json{{"access", access}, {"notifications", notifications}}.dump();
}

Json captured(std::uint32_t id, std::int64_t ms, std::string aumid = "Example.App", std::string name = "Example",
              std::vector<std::string> texts = {"A", "  ", "B"}) {
    return Json{{"id", id}, {"creationTime", ticks_at(ms)}, {"aumid", aumid}, {"displayName", name}, {"texts", texts}};
}

std::vector<std::string> published_ids(NotifyApp& app) {
    std::vector<std::string> ids;
    for (const auto& e : app.events_named("notification-published-event")) ids.push_back(e.payload["envelope"]["id"]);
    return ids;
}

TEST(OsCaptureRecords, ReadTextsNamesAndTimes) {
    platform::toasts::CapturedNotification n{42, ticks_at(0), "  Example.App ", "", {"A", "   ", "B", "C"}};
    auto c = os::read_captured(n);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->display_name, "Example.App");
    EXPECT_EQ(c->title, "A");
    EXPECT_EQ(c->body, "B\nC");
    EXPECT_EQ(c->received_at, 0);
    auto e = os::captured_to_envelope(*c);
    EXPECT_EQ(e.id.value, "os:Example.App:42");
    EXPECT_EQ(wire::to_text(e),
              R"({"id":"os:Example.App:42","kind":"os","audience":{"type":"unaddressed"},"receivedAt":0,"content":{"source":)"
              R"({"key":"Example.App","name":"Example.App"},"title":"A","body":"B\nC","icon":null},"payload":null,"route":null,)"
              R"("origin":"system","dedup":"once","deferral":"discard"})");
    n.texts = {"only"};
    EXPECT_FALSE(os::read_captured(n)->body);
    n.texts = {};
    EXPECT_FALSE(os::read_captured(n)->title);
    n.aumid = "";
    n.display_name = "Shown";
    EXPECT_EQ(os::captured_to_envelope(*os::read_captured(n)).id.value, "os:Shown:42");
    n.display_name = " ";
    EXPECT_FALSE(os::read_captured(n));
}

TEST(OsCapturePolling, PublishesOnlyWhatArrivedSinceTheStartAndNotOwnToasts) {
    NotifyApp app;
    write_center(app, "allowed", Json::array({captured(1, kStartMs - 5000), captured(2, kStartMs), captured(42, kStartMs + 10)}));
    os::OsCapture capture(app.handle(), kStartMs);
    ASSERT_TRUE(capture.ensure_access());
    ASSERT_TRUE(capture.poll_once()); // primes
    EXPECT_TRUE(app.events().empty());
    // An own toast shows up in the list too.
    center::publish(app.handle(), make_envelope("mine", "*"));
    ASSERT_TRUE(app.wait_toasts(1));
    app.clear_events();

    ASSERT_TRUE(capture.poll_once());
    ASSERT_EQ(published_ids(app), (std::vector<std::string>{"os:Example.App:42"}));
    EXPECT_EQ(app.events_named("notification-published-event")[0].payload["systemDelivery"], "alreadyShown");
    ASSERT_TRUE(capture.poll_once());
    EXPECT_EQ(published_ids(app).size(), 1u);

    // Dismissing it in the program withdraws it from the system's center.
    notification_center_dismiss(app.handle(), {"os:Example.App:42"});
    EXPECT_TRUE(poll_until([&] {
        auto listed = app.hub().toasts()->notifications();
        return listed && std::none_of(listed->begin(), listed->end(), [](const auto& n) { return n.id == 42; });
    }));
}

TEST(OsCapturePolling, VanishedNotificationsLeaveTheHubAndFailedFetchesChangeNothing) {
    NotifyApp app;
    write_center(app, "allowed", Json::array());
    os::OsCapture capture(app.handle(), kStartMs);
    ASSERT_TRUE(capture.poll_once());
    write_center(app, "allowed", Json::array({captured(7, kStartMs + 1), captured(8, kStartMs + 2)}));
    ASSERT_TRUE(capture.poll_once());
    EXPECT_EQ(list_notifications(app.handle()).size(), 2u);
    app.hub().toasts()->fail_calls(1, "");
    // The status read fails: back to the access phase, nothing removed.
    EXPECT_FALSE(capture.poll_once());
    EXPECT_EQ(list_notifications(app.handle()).size(), 2u);

    write_center(app, "allowed", Json::array());
    app.clear_events();
    ASSERT_TRUE(capture.poll_once());
    EXPECT_TRUE(list_notifications(app.handle()).empty());
    auto removed = app.events_named("notification-removed-event");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload.size(), 2u);
}

TEST(OsCapturePolling, AnUnreadableSenderIsTriedThreeTimesThenGivenUp) {
    merivane::testing::LogCapture log;
    NotifyApp app;
    write_center(app, "allowed", Json::array());
    os::OsCapture capture(app.handle(), kStartMs);
    ASSERT_TRUE(capture.poll_once());
    write_center(app, "allowed", Json::array({captured(9, kStartMs + 1, "", "")}));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(capture.poll_once());
    EXPECT_TRUE(log.contains("[record_map_failure] giving up on notification 9 after 3 attempts"));
    EXPECT_TRUE(capture.state().present.contains(9));
    EXPECT_FALSE(capture.state().failures.contains(9));
}

TEST(OsCaptureAccess, DeniedOrRevokedAccessStopsPollingUntilAllowed) {
    merivane::testing::LogCapture log;
    NotifyApp app;
    os::OsCapture capture(app.handle(), kStartMs);
    EXPECT_FALSE(capture.ensure_access()); // no file: denied
    EXPECT_TRUE(log.contains("Notification listener access is Denied"));
    write_center(app, "allowed", Json::array({captured(1, kStartMs + 1)}));
    EXPECT_TRUE(capture.ensure_access());
    ASSERT_TRUE(capture.poll_once());
    write_center(app, "denied", Json::array({captured(1, kStartMs + 1)}));
    EXPECT_FALSE(capture.poll_once());
    write_center(app, "allowed", Json::array({captured(1, kStartMs + 1), captured(2, kStartMs + 2)}));
    EXPECT_TRUE(capture.ensure_access());
    ASSERT_TRUE(capture.poll_once()); // remembered state: no second priming
    EXPECT_EQ(published_ids(app), (std::vector<std::string>{"os:Example.App:1", "os:Example.App:2"}));
}

TEST(OsCaptureAccess, UnspecifiedAccessIsRequestedOncePerProcess) {
    merivane::testing::LogCapture log;
    NotifyApp app;
    write_center(app, "unspecified", Json::array());
    os::OsCapture capture(app.handle(), kStartMs);
    EXPECT_FALSE(capture.ensure_access()) << "the request answers unspecified as denied";
    EXPECT_TRUE(log.contains("Notification listener access is Unspecified; requesting access"));
    EXPECT_TRUE(log.contains("[request_access] RequestAccessAsync returned Denied"));
    merivane::testing::LogCapture again;
    os::OsCapture later(app.handle(), kStartMs);
    EXPECT_FALSE(later.ensure_access());
    EXPECT_TRUE(again.contains("Notification listener access is Unspecified"));
    EXPECT_FALSE(again.contains("[request_access]")) << "no second request in this process";
}

// The listener's access is asked once per application: a second application asks again.
TEST(OsCaptureAccess, EachApplicationRequestsAccessItself) {
    NotifyApp first;
    write_center(first, "unspecified", Json::array());
    EXPECT_FALSE(os::OsCapture(first.handle(), kStartMs).ensure_access());
    merivane::testing::LogCapture log;
    NotifyApp second;
    write_center(second, "unspecified", Json::array());
    EXPECT_FALSE(os::OsCapture(second.handle(), kStartMs).ensure_access());
    EXPECT_TRUE(log.contains("[request_access] RequestAccessAsync returned Denied")) << "the second application asked";
}

// Each application runs its own capture task: a start in one does not stand for the other.
TEST(OsCaptureTask, EachApplicationStartsItsOwnTask) {
    NotifyApp first;
    NotifyApp second;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The stand-in's center is the one of the folder set last: both applications read it.
    write_center(second, "allowed", Json::array({captured(3, now + 3'600'000, "Both.App")}));
    const os::CapturePacing fast{.pass = std::chrono::milliseconds(20), .access_retry = std::chrono::milliseconds(20)};
    os::start_os_notification_capture(first.handle(), fast);
    os::start_os_notification_capture(second.handle(), fast);
    EXPECT_TRUE(poll_until([&] { return !list_notifications(first.handle()).empty(); }));
    EXPECT_TRUE(poll_until([&] { return !list_notifications(second.handle()).empty(); })) << "the second task runs too";
}

// Denied, the task waits for the center to change rather than looking again after its pause (an
// hour here): once the user allows the listener, what arrives is published.
TEST(OsCaptureTask, DeniedTaskStartsOnceTheCenterAllowsIt) {
    NotifyApp app;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    write_center(app, "denied", Json::array({captured(5, now + 3'600'000, "Late.App")}));
    merivane::testing::LogCapture log;
    os::start_os_notification_capture(app.handle(), {.pass = std::chrono::milliseconds(20), .access_retry = std::chrono::hours(1)});
    ASSERT_TRUE(poll_until([&] { return log.contains("Notification listener access is Denied"); }));
    EXPECT_TRUE(list_notifications(app.handle()).empty());
    write_center(app, "allowed", Json::array({captured(5, now + 3'600'000, "Late.App")}));
    ASSERT_TRUE(poll_until([&] { return !list_notifications(app.handle()).empty(); }));
    EXPECT_EQ(list_notifications(app.handle())[0].id.value, "os:Late.App:5");
}

TEST(OsCaptureTask, RunsOnTheRuntimeAndPublishesWhatArrivesWithTheSendersIcon) {
    NotifyApp app;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    os::IconImage icon{1, 1, {200, 10, 10, 255}};
    auto icon_file = app.data_folder().parent_path() / "sender.png";
    std::ofstream(icon_file, std::ios::binary) << MUST(os::encode_icon_png(icon));
    app.hub().app_icons().register_icon_uri("Task.App", platform::toasts::RegisteredString{icon_file.string(), false});
    write_center(app, "allowed", Json::array({captured(1, now - 60'000, "Task.App"), captured(2, now + 3'600'000, "Task.App")}));
    os::start_os_notification_capture(app.handle(), {.pass = std::chrono::milliseconds(20), .access_retry = std::chrono::milliseconds(20)});
    ASSERT_TRUE(poll_until([&] { return !list_notifications(app.handle()).empty(); }));
    auto list = list_notifications(app.handle());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id.value, "os:Task.App:2") << "the one from before the start stays out";
    ASSERT_TRUE(list[0].content.icon);
    EXPECT_TRUE(list[0].content.icon->ends_with(".png")) << *list[0].content.icon;
    // Gone from the system: gone from the hub at a later pass.
    write_center(app, "allowed", Json::array());
    EXPECT_TRUE(poll_until([&] { return list_notifications(app.handle()).empty(); }));
    app.hub().app_icons().register_icon_uri("Task.App", std::nullopt);
}

} // namespace
} // namespace merivane::notifications::testing
