/*
 * Checks which context and tab a web notification is attributed to, and how shown notifications
 * travel from the engine model to a sink. The routing tests call route_web_notification on a
 * service with prepared tabs. The observer tests register a WebNotifications object with the
 * model's notification manager, show notifications there and read what the sink recorded. In those
 * tests the sink is set during SetUp, while registration is left to each test, so that tabs, log
 * capture or engine faults can be arranged first.
 */
#include <gtest/gtest.h>

#include "plugins/browser/web_notifications.hpp"
#include "platform/engine/model/model_services.hpp"
#include "tab_fixture.hpp"
#include "support/panic.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser {
namespace {

class WebNotificationRouting : public testing::TabFixture {
protected:
    void SetUp() override { make_service(20); }
    // Creates a tab and drives it until its page has loaded: the first pump lets the creation run,
    // finish_loads completes the load, and the second pump handles what that posted. The ASSERT
    // leaves only this helper, not the calling test.
    void create_at(std::string id, std::string url, std::optional<std::string> context, std::string profile = "default") {
        auto args = tab(id, std::move(url));
        args.context_id = std::move(context);
        args.profile_id = std::move(profile);
        ASSERT_TRUE(service->create_tab(std::move(args)));
        pump();
        engine.finish_loads();
        pump();
    }
    // The tab must exist and already have a browser, because the result is dereferenced unchecked.
    std::int32_t browser_of(const std::string& id) { return service->tab_browser(id)->identifier(); }
    WebNotificationRoute route(ShownWebNotification shown, std::optional<std::string> active = std::nullopt) {
        return route_web_notification(*service, shown, active);
    }
};

TEST_F(WebNotificationRouting, ByTheBrowserThatShowedIt) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    create_at("telegram", "https://web.telegram.org/k/", std::nullopt, "messenger-user");
    create_at("loose", "https://other.example/", std::nullopt);
    // The browser id alone decides here; no scope is given and no context is active.
    EXPECT_EQ(route({.origin = "https://mail.example", .browser_id = browser_of("t1")}),
              (WebNotificationRoute{"ctx-1", "t1"}));
    EXPECT_EQ(route({.origin = "https://web.telegram.org", .browser_id = browser_of("telegram")}),
              (WebNotificationRoute{std::nullopt, "telegram"}));
    // This tab has neither a context nor a profile of its own, so the route stays empty. The
    // telegram tab above has no context either, but its separate profile makes the tab itself the
    // route.
    EXPECT_EQ(route({.origin = "https://other.example", .browser_id = browser_of("loose")}), WebNotificationRoute{});
}

TEST_F(WebNotificationRouting, ServiceWorkersByScopeWithTheActiveContextBreakingTies) {
    create_at("a", "https://chat.example/room/1", "ctx-1");
    create_at("b", "https://chat.example/room/2", "ctx-2");
    create_at("n1", "https://news.example/a", std::nullopt);
    create_at("n2", "https://news.example/b", std::nullopt);
    create_at("solo", "https://solo.example/x", std::nullopt);
    const ShownWebNotification chat{.origin = "https://chat.example", .scope = "https://chat.example/room/"};
    // Tabs a and b both lie under the scope, so the active context picks between them. The route
    // then names the context but no tab.
    EXPECT_EQ(route(chat, "ctx-2"), (WebNotificationRoute{"ctx-2", std::nullopt}));
    // The active context breaks a tie only if it is among the matches; ctx-9 has no tab under the
    // scope, so nobody gets the notification.
    EXPECT_EQ(route(chat, "ctx-9"), WebNotificationRoute{});
    // The longer scope covers only tab a, so one context remains and no active one is needed.
    EXPECT_EQ(route({.origin = "https://chat.example", .scope = "https://chat.example/room/1"}),
              (WebNotificationRoute{"ctx-1", std::nullopt}));
    // Two tabs without a context: nobody's; one: that tab's.
    EXPECT_EQ(route({.origin = "https://news.example", .scope = "https://news.example/"}), WebNotificationRoute{});
    // A blank scope matches by the origin.
    EXPECT_EQ(route({.origin = "https://solo.example", .scope = "  \t"}), (WebNotificationRoute{std::nullopt, "solo"}));
    // With neither scope nor origin there is nothing to match by, and none of the five open tabs
    // may be chosen.
    EXPECT_EQ(route({.origin = "", .scope = ""}), WebNotificationRoute{});
    // An unknown browser falls back to the scope.
    EXPECT_EQ(route({.origin = "https://solo.example", .browser_id = 9999}), (WebNotificationRoute{std::nullopt, "solo"}));
}

// The observer registered with the model engine's notification manager, handing to a recorded sink.
class WebNotificationObserverTest : public WebNotificationRouting {
protected:
    void SetUp() override {
        // The base comes first because it creates the tab service that init() later passes on.
        WebNotificationRouting::SetUp();
        // The context is read from the member at each call, so a test can change it between two
        // notifications.
        notifications->set_sink({
            .active_context = [this] { return active; },
            .deliver = [this](CapturedWebNotificationNote n) { delivered.push_back(std::move(n)); },
        });
    }
    void TearDown() override {
        // The sink's functions point into this fixture, so they are dropped before the base takes
        // its part down.
        notifications->clear_sink();
        notifications->reset_observer();
        WebNotificationRouting::TearDown();
    }
    void init() { notifications->init_observer(engine.global_notification_manager(), service); }
    // An empty tab name shows the notification without a browser, which leaves only scope and
    // origin to route by.
    void show(const std::string& tab, platform::engine::WebNotificationData data) {
        engine.notification_manager().show(tab.empty() ? nullptr : service->tab_browser(tab), data);
    }

    std::shared_ptr<WebNotifications> notifications = std::make_shared<WebNotifications>();
    std::optional<std::string> active;
    std::vector<CapturedWebNotificationNote> delivered;
};

TEST_F(WebNotificationObserverTest, EachShownNotificationReachesTheWorkerWithItsRouteAndFields) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    create_at("telegram", "https://web.telegram.org/k/", std::nullopt, "messenger-user");
    // Capturing starts before init(), otherwise the registration line would be missed.
    merivane::testing::LogCapture log;
    init();
    EXPECT_TRUE(log.contains("info init_notification_observer: observer registered"));
    show("t1", {.timestamp_ms = 1700000000123, .id = "n-1", .origin = "https://mail.example",
                .url = "https://mail.example/inbox/42", .title = " New mail ", .body = "Hello"});
    // Only three fields are set, to show that a notification without title, body or address is
    // delivered as well.
    show("telegram", {.timestamp_ms = 5, .id = "n-2", .origin = "https://web.telegram.org"});
    ASSERT_EQ(delivered.size(), 2u);
    const auto& mail = delivered[0];
    EXPECT_EQ(mail.route, (WebNotificationRoute{"ctx-1", "t1"}));
    EXPECT_EQ(mail.timestamp_ms, 1700000000123);
    EXPECT_EQ(mail.id, "n-1");
    EXPECT_EQ(mail.origin, "https://mail.example");
    EXPECT_EQ(mail.navigation_url, "https://mail.example/inbox/42");
    EXPECT_EQ(mail.title, " New mail ") << "the hub trims, not the observer";
    EXPECT_EQ(mail.body, "Hello");
    EXPECT_EQ(delivered[1].route, (WebNotificationRoute{std::nullopt, "telegram"}));
    // The notification set no scope, and the line shows its origin in that place.
    EXPECT_TRUE(log.contains("debug [publish_cef_notification] n-1 source=0 renotify=false scope=https://mail.example tab=t1 ctx=ctx-1"));
}

TEST_F(WebNotificationObserverTest, ServiceWorkerNotificationsUseTheActiveContextAmongSeveral) {
    create_at("a", "https://chat.example/room/1", "ctx-1");
    create_at("b", "https://chat.example/room/2", "ctx-2");
    init();
    // The blanks around the scope are deliberate: the first route below is found only if they are
    // ignored in matching.
    const platform::engine::WebNotificationData worker{.id = "w", .origin = "https://chat.example", .scope = " https://chat.example/room/ "};
    active = "ctx-2";
    show("", worker);
    active = "ctx-7";
    show("", worker);
    // With no active context the tie between ctx-1 and ctx-2 stays open, so the third route is
    // empty like the second.
    active.reset();
    show("", worker);
    ASSERT_EQ(delivered.size(), 3u) << "a notification without a route still reaches the hub";
    EXPECT_EQ(delivered[0].route, (WebNotificationRoute{"ctx-2", std::nullopt}));
    EXPECT_EQ(delivered[1].route, WebNotificationRoute{});
    EXPECT_EQ(delivered[2].route, WebNotificationRoute{});
}

TEST_F(WebNotificationObserverTest, WithoutAWorkerTheNotificationIsLostWithTheHubsWarning) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    init();
    // The observer stays registered and only its destination goes, so the next notification is
    // still observed but cannot be handed over.
    notifications->clear_sink();
    merivane::testing::LogCapture log;
    show("t1", {.id = "n", .origin = "https://mail.example"});
    EXPECT_TRUE(log.contains("warning [enqueue] chat worker stopped"));
    EXPECT_TRUE(delivered.empty());
}

// A sink handed over with a member unset is refused naming the member; the one set before stays.
TEST_F(WebNotificationObserverTest, ASinkWithAMemberUnsetIsAPanicAndTheSinkBeforeStays) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    init();
    const std::vector<std::pair<std::string, std::function<void(WebNotificationSink&)>>> cases = {
        {"active_context", [](WebNotificationSink& s) { s.active_context = nullptr; }},
        {"deliver", [](WebNotificationSink& s) { s.deliver = nullptr; }},
    };
    // Raised by either function of a refused sink, so at the end it proves that no part of one was
    // ever put to use.
    bool other_called = false;
    for (const auto& [member, clear] : cases) {
        SCOPED_TRACE(member);
        // Built anew for each case, since set_sink receives it by move and exactly one member
        // should be unset.
        WebNotificationSink sink{.active_context = [&] { other_called = true; return std::optional<std::string>(); },
                                 .deliver = [&](CapturedWebNotificationNote) { other_called = true; }};
        clear(sink);
        // Stays in place if nothing is thrown, so a missing panic shows up in the comparison
        // below.
        std::string refusal = "no panic";
        try {
            notifications->set_sink(std::move(sink));
        } catch (const Panic& p) {
            refusal = p.what();
        }
        EXPECT_EQ(refusal, "the host WebNotificationSink was built without its member " + member);
    }
    show("t1", {.id = "n", .origin = "https://mail.example"});
    ASSERT_EQ(delivered.size(), 1u) << "the sink set before still takes the notifications";
    EXPECT_EQ(delivered[0].route, (WebNotificationRoute{"ctx-1", "t1"}));
    EXPECT_FALSE(other_called);
}

TEST_F(WebNotificationObserverTest, AMissingManagerIsLoggedOnceAndNothingIsCaptured) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    // Must come before init(), which is where the manager is looked up.
    engine.remove_manager(platform::engine::model::Manager::Notification);
    merivane::testing::LogCapture log;
    init();
    EXPECT_TRUE(log.contains("warning init_notification_observer: notification_manager_get_global returned None"));
    // The model's own manager object can still be inspected, and its empty list shows that nothing
    // was registered by another way.
    EXPECT_TRUE(engine.notification_manager().observers.empty());
    show("t1", {.id = "n", .origin = "https://mail.example"});
    EXPECT_TRUE(delivered.empty());
}

TEST_F(WebNotificationObserverTest, ARefusedRegistrationIsAnError) {
    engine.notification_manager().refuse_observers = true;
    merivane::testing::LogCapture log;
    init();
    EXPECT_TRUE(log.contains("error init_notification_observer: add_observer returned None"));
    // A refusal must not also be reported as a success.
    EXPECT_FALSE(log.contains("observer registered"));
}

TEST_F(WebNotificationObserverTest, AnObserverOutlivingTheTabServiceDeliversWithoutARoute) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    init();
    // Fetched while the service still exists, because tab_browser is the service's own method.
    auto browser = service->tab_browser("t1");
    std::weak_ptr<TabService> weak = service;
    // Takes the fixture's reference out and drops it. The expired weak pointer then proves that
    // the observer does not keep the service alive.
    auto keep = std::exchange(service, nullptr);
    keep.reset();
    ASSERT_TRUE(weak.expired());
    // Goes to the manager directly, since show() would look the tab up in the service that is now
    // gone.
    engine.notification_manager().show(browser, {.id = "n", .origin = "https://mail.example"});
    browser = nullptr;
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].route, WebNotificationRoute{});
}

// Two applications in one process: each observer hands to its own sink, and one whose owner is
// gone delivers nothing (the engine may still hold it).
TEST_F(WebNotificationObserverTest, EachOwnerDeliversToItsOwnSinkAndNothingOnceGone) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    init();
    auto other = std::make_shared<WebNotifications>();
    std::vector<CapturedWebNotificationNote> other_delivered;
    // This sink records into a local list by reference, apart from the fixture's list, so a
    // notification handed to the wrong sink changes one of the counts.
    other->set_sink({.active_context = [] { return std::optional<std::string>(); },
                     .deliver = [&](CapturedWebNotificationNote n) { other_delivered.push_back(std::move(n)); }});
    other->init_observer(engine.global_notification_manager(), service);
    show("t1", {.id = "n-1", .origin = "https://mail.example"});
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(other_delivered.size(), 1u);
    EXPECT_EQ(other_delivered[0].route, (WebNotificationRoute{"ctx-1", "t1"}));
    // Drops the only reference held here; the observer in the engine must not keep its owner
    // alive, or the last count would rise to 2.
    other.reset();
    ASSERT_EQ(engine.notification_manager().observers.size(), 2u) << "the engine still holds the gone owner's observer";
    show("t1", {.id = "n-2", .origin = "https://mail.example"});
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].id, "n-2");
    EXPECT_EQ(other_delivered.size(), 1u);
}

} // namespace
} // namespace merivane::browser
