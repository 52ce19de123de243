// Toasts and the capture of other programs' notifications at a notification server of the test's
// own, on a session bus of the test's own.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/desktop_bus/session_bus.hpp"
#include "platform/toasts/toasts.hpp"
#include "platform/toasts/toasts_desktop.hpp"
#include "support/process.hpp"
#include "testing/desktop_bus_peers.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::platform::toasts {
namespace desktop_toasts_cases {

using namespace std::chrono_literals;
using testing::NotificationServerPeer;

constexpr const char* kLaunch = "merivane://notification?target=appUpdate";

std::string toast_document(std::string_view title, std::string_view body) {
    return fmt::format(R"(<toast activationType="protocol" launch="{}"><visual><binding template="ToastGeneric">)"
                       R"(<image placement="appLogoOverride" hint-crop="circle" src="file:////tmp/a b.png" alt="t"/>)"
                       R"(<text hint-maxLines="1">{}</text><text>{}</text></binding></visual></toast>)",
                       kLaunch, title, body);
}

class ToastsAtAServer : public ::testing::Test {
protected:
    void start(std::vector<std::string> capabilities) {
        bus_ = MUST(testing::PrivateSessionBus::start());
        server_ = MUST(NotificationServerPeer::start(bus_->address(), std::move(capabilities)));
        toasts_ = std::make_unique<Toasts>(MUST(desktop_bus::SessionBus::connect(bus_->address())));
        ASSERT_TRUE(toasts_->on_desktop());
    }
    std::vector<NotificationServerPeer::Notify> wait_notified(std::size_t count) {
        testing::poll_until([&] { return server_->notified().size() >= count; }, 10s);
        return server_->notified();
    }
    Result<> notify_send(const std::vector<std::string>& args) {
        return process::run({.program = "/usr/bin/notify-send", .args = args, .env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_->address()}},
                            20s);
    }

    // Records the links the toasts hand over; `record` is a dismissal handler that records the
    // reasons. Both read under `mutex`.
    void listen() {
        toasts_->set_activation_handler([this](const std::string& link) {
            std::lock_guard lock(mutex);
            links.push_back(link);
        });
    }
    Result<> record(const DismissedEvent& e) {
        std::lock_guard lock(mutex);
        reasons.push_back(e.reason.value_or(-1));
        return {};
    }
    bool dismissed(std::size_t count) {
        return testing::poll_until(
            [&] {
                std::lock_guard lock(mutex);
                return reasons.size() == count;
            },
            10s);
    }

    std::unique_ptr<testing::PrivateSessionBus> bus_;
    std::unique_ptr<NotificationServerPeer> server_;
    std::unique_ptr<Toasts> toasts_;
    std::mutex mutex;
    std::vector<std::string> links;
    std::vector<int> reasons;
};

struct CapabilityCase {
    std::string name;
    std::vector<std::string> capabilities;
    std::vector<std::string> actions;
    std::string body;
};
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.name; }

class ToastsByCapability : public ToastsAtAServer, public ::testing::WithParamInterface<CapabilityCase> {};

// The toast's title, body and image reach the server; its launch link is the default action only
// where the server has actions, and the body is escaped only where the server reads markup.
TEST_P(ToastsByCapability, TheServerIsSentWhatItCanShow) {
    start(GetParam().capabilities);
    ASSERT_TRUE(toasts_->show("App", {toast_document("Title &amp; co", "a &lt;b&gt; c"), "tag", "group"}, nullptr));
    auto notified = wait_notified(1);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].app_name, "App");
    EXPECT_EQ(notified[0].summary, "Title & co");
    EXPECT_EQ(notified[0].body, GetParam().body);
    EXPECT_EQ(notified[0].actions, GetParam().actions);
    EXPECT_EQ(notified[0].hints["image-path"], "file:///tmp/a%20b.png");
    auto history = MUST(toasts_->history("App"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, std::to_string(notified[0].id));
    EXPECT_EQ(history[0].tag, "tag");
    EXPECT_TRUE(MUST(toasts_->history("Other")).empty());
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<ToastsByCapability::ParamType> toasts_by_capability_cases() {
    return {
        CapabilityCase{"actions_and_markup", {"actions", "body", "body-markup"}, {"default", "Open"},
                       "a &lt;b&gt; c"},
        CapabilityCase{"plain", {"body"}, {}, "a <b> c"},
    };
}

INSTANTIATE_TEST_SUITE_P(Servers, ToastsByCapability, ::testing::ValuesIn(toasts_by_capability_cases()),
                         [](const auto& info) { return info.param.name; });

// A click hands over the launch link, and the close that follows it is not the user's dismissal;
// a close by the user alone is, an expiry is a time-out.
TEST_F(ToastsAtAServer, AClickDeliversTheLinkAndOnlyAPlainCloseDismisses) {
    start({"actions", "body"});
    listen();
    for (const char* tag : {"clicked", "closed", "expired"})
        ASSERT_TRUE(toasts_->show("App", {toast_document("T", "B"), tag, "g"}, [this](const DismissedEvent& e) { return record(e); }));
    auto notified = wait_notified(3);
    ASSERT_EQ(notified.size(), 3u);
    server_->invoke(notified[0].id, "default");
    server_->close(notified[1].id, 2);
    server_->close(notified[2].id, 1);
    ASSERT_TRUE(dismissed(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(links, std::vector<std::string>{kLaunch});
    EXPECT_EQ(reasons, (std::vector<int>{static_cast<int>(DismissReason::ApplicationHidden), static_cast<int>(DismissReason::UserCanceled),
                                         static_cast<int>(DismissReason::TimedOut)}));
    EXPECT_TRUE(MUST(toasts_->history("App")).empty());
}

// A click the server signals before its Notify answer reaches us is not lost: it is held until
// the answer names the notification, then delivered with the close that followed it.
TEST_F(ToastsAtAServer, AClickSignalledBeforeTheNotifyAnswerIsDelivered) {
    start({"actions", "body"});
    listen();
    server_->click_on_arrival("default", 300ms);
    ASSERT_TRUE(toasts_->show("App", {toast_document("T", "B"), "early", "g"}, [this](const DismissedEvent& e) { return record(e); }));
    ASSERT_TRUE(dismissed(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(links, std::vector<std::string>{kLaunch});
    EXPECT_EQ(reasons, std::vector<int>{static_cast<int>(DismissReason::ApplicationHidden)});
    EXPECT_TRUE(MUST(toasts_->history("App")).empty());
}

// A second toast of the same tag and group replaces the first by its id; removing the tag, then
// the group, closes them at the server.
TEST_F(ToastsAtAServer, ReplacementAndRemovalGoThroughTheNotificationId) {
    start({"body"});
    ASSERT_TRUE(toasts_->show("App", {toast_document("One", "B"), "t", "g"}, nullptr));
    ASSERT_TRUE(toasts_->show("App", {toast_document("Two", "B"), "t", "g"}, nullptr));
    ASSERT_TRUE(toasts_->show("App", {toast_document("Three", "B"), "u", "h"}, nullptr));
    auto notified = wait_notified(3);
    ASSERT_EQ(notified.size(), 3u);
    EXPECT_EQ(notified[1].replaces_id, notified[0].id);
    EXPECT_EQ(notified[2].replaces_id, 0u);
    EXPECT_EQ(MUST(toasts_->history("App")).size(), 2u);
    ASSERT_TRUE(toasts_->remove_grouped_tag("App", "t", "g"));
    ASSERT_TRUE(toasts_->remove_group("App", "h"));
    EXPECT_EQ(server_->closed_by_client(), (std::vector<std::uint32_t>{notified[0].id, notified[2].id}));
    EXPECT_TRUE(MUST(toasts_->history("App")).empty());
}

// A bus without a notification server leaves the toasts to the stand-in.
TEST(DesktopToastsFallback, ABusWithoutAServerKeepsTheStandIn) {
    auto bus = MUST(testing::PrivateSessionBus::start());
    Toasts toasts(MUST(desktop_bus::SessionBus::connect(bus->address())));
    EXPECT_FALSE(toasts.on_desktop());
    Toasts without(nullptr);
    EXPECT_FALSE(without.on_desktop());
}

// notify-send, another program, is captured with its name and texts (bounded); our own toasts
// are not; a notification the server closes leaves the list.
TEST_F(ToastsAtAServer, AnotherProgramsNotificationIsCapturedAndOursIsNot) {
    start({"actions", "body"});
    EXPECT_EQ(MUST(toasts_->listener_access_status()), ListenerAccess::Allowed);
    EXPECT_TRUE(MUST(toasts_->notifications()).empty());
    ASSERT_TRUE(toasts_->show("App", {toast_document("Ours", "B"), "t", "g"}, nullptr));
    auto sent = notify_send({"Other", "hello"});
    ASSERT_TRUE(sent) << sent.error().render();
    auto sent_long = notify_send({"Long", std::string(3000, 'x')});
    ASSERT_TRUE(sent_long) << sent_long.error().render();
    std::vector<CapturedNotification> captured;
    ASSERT_TRUE(testing::poll_until(
        [&] {
            captured = MUST(toasts_->notifications());
            return captured.size() == 2;
        },
        10s));
    EXPECT_EQ(captured[0].aumid, "notify-send");
    EXPECT_EQ(captured[0].display_name, "notify-send");
    EXPECT_EQ(captured[0].texts, (std::vector<std::string>{"Other", "hello"}));
    EXPECT_GT(captured[0].creation_time, 0);
    EXPECT_EQ(captured[1].texts[1].size(), kCapturedTextLimit);
    auto notified = server_->notified();
    ASSERT_EQ(notified.size(), 3u);
    EXPECT_EQ(captured[0].id, notified[1].id);

    server_->close(captured[0].id, 2);
    ASSERT_TRUE(testing::poll_until([&] { return MUST(toasts_->notifications()).size() == 1; }, 10s));
    ASSERT_TRUE(toasts_->remove_notification(captured[1].id));
    EXPECT_TRUE(MUST(toasts_->notifications()).empty());
    EXPECT_EQ(server_->closed_by_client(), std::vector<std::uint32_t>{captured[1].id});
}

// Other programs' notifications under load, sent by another connection: each one the server
// shows is captured, whatever the burst, and leaves only when the server closes it.
class CaptureUnderLoad : public ToastsAtAServer {
protected:
    std::vector<std::uint32_t> captured_ids() {
        std::vector<std::uint32_t> ids;
        for (const auto& n : MUST(toasts_->notifications())) ids.push_back(n.id);
        return ids;
    }
    bool captured_count(std::size_t count) {
        return testing::poll_until([&] { return MUST(toasts_->notifications()).size() == count; }, 30s);
    }
};

TEST_F(CaptureUnderLoad, EveryNotificationOfABurstIsCapturedAndLeavesOnlyWhenClosed) {
    start({"body"});
    ASSERT_EQ(MUST(toasts_->listener_access_status()), ListenerAccess::Allowed);
    auto in_a_row = MUST(testing::notify_burst(bus_->address(), 300, true));
    ASSERT_TRUE(captured_count(300)) << MUST(toasts_->notifications()).size();
    auto captured = MUST(toasts_->notifications());
    for (std::size_t n = 0; n < 300; ++n) {
        EXPECT_EQ(captured[n].id, in_a_row[n]);
        EXPECT_EQ(captured[n].texts, (std::vector<std::string>{fmt::format("Burst {}", n), fmt::format("body {}", n)}));
        EXPECT_EQ(captured[n].aumid, "burst");
    }

    // The oldest are still shown until the server closes them; then only they leave.
    server_->close(in_a_row[0], 2);
    server_->close(in_a_row[150], 1);
    ASSERT_TRUE(captured_count(298));
    auto expected = in_a_row;
    std::erase(expected, in_a_row[0]);
    std::erase(expected, in_a_row[150]);
    EXPECT_EQ(captured_ids(), expected);

    // 120 calls sent at once, all awaiting their answers while the server holds them.
    server_->hold_answers();
    auto at_once = MUST(testing::notify_burst(bus_->address(), 120, false, [&] { server_->release_answers(); }));
    ASSERT_TRUE(captured_count(298 + 120)) << MUST(toasts_->notifications()).size();
    expected.insert(expected.end(), at_once.begin(), at_once.end());
    EXPECT_EQ(captured_ids(), expected);

    // The server leaving the bus takes everything it showed with it.
    server_.reset();
    ASSERT_TRUE(captured_count(0));
}

// A notification the server closes before its Notify answer reaches the bus is not captured.
TEST_F(CaptureUnderLoad, ANotificationClosedBeforeItsAnswerIsNotCaptured) {
    start({"actions", "body"});
    ASSERT_EQ(MUST(toasts_->listener_access_status()), ListenerAccess::Allowed);
    server_->click_on_arrival("default", 0ms);
    (void)MUST(testing::notify_burst(bus_->address(), 5, false));
    server_->stop_clicking();
    auto marker = MUST(testing::notify_burst(bus_->address(), 1, true));
    ASSERT_TRUE(captured_count(1));
    EXPECT_EQ(captured_ids(), marker);
}

// Past the stated ceiling a new notification is not captured (and the log says so once); none
// that the server still shows is dropped for it, and a close makes room again.
TEST_F(CaptureUnderLoad, PastTheCeilingNothingShownIsDroppedAndAWarningSaysSo) {
    start({"body"});
    ASSERT_EQ(MUST(toasts_->listener_access_status()), ListenerAccess::Allowed);
    testing::LogCapture log;
    auto sent = MUST(testing::notify_burst(bus_->address(), kCapturedCeiling + 5, true));
    ASSERT_TRUE(captured_count(kCapturedCeiling));
    server_->close(sent[7], 2);
    // Once the marker is captured, everything sent before it has been seen.
    auto marker = MUST(testing::notify_burst(bus_->address(), 1, true));
    ASSERT_TRUE(testing::poll_until([&] { return captured_ids().back() == marker[0]; }, 30s));
    std::vector<std::uint32_t> expected(sent.begin(), sent.begin() + kCapturedCeiling);
    std::erase(expected, sent[7]);
    expected.push_back(marker[0]);
    EXPECT_EQ(captured_ids(), expected);
    EXPECT_TRUE(log.contains(fmt::format("[toasts] {} other programs' notifications are kept already: notification {} is not captured",
                                         kCapturedCeiling, sent[kCapturedCeiling])));
    EXPECT_FALSE(log.contains(fmt::format("notification {} is not captured", sent[kCapturedCeiling + 1])))
        << "the ceiling is logged once";
}

// A server answering huge texts and a huge capability list: what is kept and logged of them is
// bounded, and only the capabilities read are kept.
TEST(DesktopToastsHostileServer, TheServersTextsAndCapabilitiesAreBounded) {
    auto bus = MUST(testing::PrivateSessionBus::start());
    std::vector<std::string> capabilities;
    for (int n = 0; n < 100000; ++n) capabilities.push_back(fmt::format("x-capability-{}-{}", n, std::string(32, 'c')));
    capabilities.push_back("body-markup");
    capabilities.push_back("actions");
    const std::size_t huge = 5u << 20;
    auto server = MUST(NotificationServerPeer::start(bus->address(), capabilities,
                                                     {std::string(huge, 'n'), std::string(huge, 'v'), std::string(huge, 'r'), "1.2"}));
    testing::LogCapture log;
    Toasts toasts(MUST(desktop_bus::SessionBus::connect(bus->address())));
    ASSERT_TRUE(toasts.on_desktop());
    const std::string bounded = fmt::format("{} {} ({})", std::string(kServerTextLimit, 'n'), std::string(kServerTextLimit, 'r'),
                                            std::string(kServerTextLimit, 'v'));
    EXPECT_TRUE(log.contains("[toasts] toasts are shown by the desktop's notification server " + bounded));
    EXPECT_FALSE(log.contains(std::string(kServerTextLimit + 1, 'n')));

    auto desktop = MUST(DesktopToasts::connect(MUST(desktop_bus::SessionBus::connect(bus->address()))));
    EXPECT_EQ(desktop->server(), bounded);
    EXPECT_EQ(desktop->capabilities(), (std::vector<std::string>{"actions", "body-markup"}));
    // What it read still holds: a launch link becomes the default action, the body is escaped.
    ASSERT_TRUE(desktop->show("App", {toast_document("T", "a &lt;b&gt;"), "t", "g"}, nullptr));
    ASSERT_TRUE(testing::poll_until([&] { return server->notified().size() == 1; }, 10s));
    EXPECT_EQ(server->notified()[0].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(server->notified()[0].body, "a &lt;b&gt;");
}

TEST(DesktopToastTexts, BoundedTextsEndAtACharacterBoundary) {
    EXPECT_EQ(bounded_text("abc", 3), "abc");
    EXPECT_EQ(bounded_text("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(bounded_text("a\xE2\x82\xAC" "b", 3), "a");
    EXPECT_EQ(escape_body_markup("<a href=\"x\">&</a>"), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
}

} // namespace desktop_toasts_cases
} // namespace merivane::platform::toasts
