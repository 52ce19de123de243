#include <gtest/gtest.h>

#include "commands/command_context.hpp"
#include "notifications_fixture.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/system_toast.hpp"

namespace merivane::notifications::testing {
namespace {

using merivane::testing::poll_until;

std::vector<std::string> listed_ids(NotifyApp& app) {
    std::vector<std::string> ids;
    for (const auto& e : list_notifications(app.handle())) ids.push_back(e.id.value);
    return ids;
}

std::vector<std::string> event_ids(const std::vector<NotifyApp::Event>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) ids.push_back(e.payload.contains("envelope") ? e.payload["envelope"]["id"].get<std::string>()
                                                                             : e.payload["id"].get<std::string>());
    return ids;
}

TEST(CenterPublish, DedupOnceIgnoresARepeatEvenAfterDismissal) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    EXPECT_EQ(center::publish(h, make_envelope("m1")), PublishOutcome::Published);
    EXPECT_EQ(notification_center_dismiss(h, {"m1"}), 1u);
    app.clear_events();
    EXPECT_EQ(center::publish(h, make_envelope("m1")), PublishOutcome::Duplicate);
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(listed_ids(app).empty());
    EXPECT_TRUE(notification_center_contains(h, "m1"));
}

TEST(CenterPublish, DedupReplaceRevivesADismissedEntryAndUpdatesALiveOne) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    center::publish(h, make_envelope("r", "C1", ev::Dedup::Replace));
    center::publish(h, make_envelope("other"));
    ASSERT_TRUE(app.wait_toasts(2));
    notification_center_dismiss(h, {"r"});
    ASSERT_TRUE(app.wait_toasts(1));
    app.clear_events();
    EXPECT_EQ(center::publish(h, make_envelope("r", "C1", ev::Dedup::Replace)), PublishOutcome::Published);
    EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"r", "other"}));
    ASSERT_EQ(app.events_named("notification-published-event").size(), 1u);

    auto changed = make_envelope("r", "C1", ev::Dedup::Replace);
    changed.content.title = "Changed";
    EXPECT_EQ(center::publish(h, changed), PublishOutcome::Updated);
    auto updated = app.events_named("notification-updated-event");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload["content"]["title"], "Changed");
    EXPECT_FALSE(updated[0].payload.contains("systemDelivery"));
    // Raised again: one toast per tag, replaced in place.
    EXPECT_TRUE(app.wait_toasts(2));
}

TEST(CenterPublish, The2049thIdEvictsTheOldestSilently) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    for (std::size_t i = 0; i < kJournalLimit; ++i) {
        auto e = make_envelope("n" + std::to_string(i), "");
        center::publish(h, std::move(e));
    }
    notification_center_dismiss(h, {"n1"});
    app.clear_events();
    center::publish(h, make_envelope("n2048", ""));
    EXPECT_FALSE(notification_center_contains(h, "n0"));
    EXPECT_TRUE(notification_center_contains(h, "n1"));
    EXPECT_EQ(app.events_named("notification-removed-event").size(), 0u);
    auto listed = listed_ids(app);
    EXPECT_EQ(listed.size(), kJournalLimit - 1);
    EXPECT_EQ(listed.front(), "n2048");
    center::publish(h, make_envelope("n2049", ""));
    EXPECT_FALSE(notification_center_contains(h, "n1"));
    EXPECT_EQ(center::publish(h, make_envelope("n0", "")), PublishOutcome::Published);
}

struct DeliveryCase {
    std::string name;
    std::string audience; // "": unaddressed, "*": everyone, else a context
    int active;           // 0 unknown, 1 no context, 2 context C1
    bool system_origin;
    bool suppressed;
    std::optional<std::string> delivery; // none: no event
    bool listed;
    bool toast;
};
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class CenterDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(CenterDelivery, DecidesEventListingAndToast) {
    const auto& c = GetParam();
    NotifyApp app;
    if (c.active == 1) app.set_no_context();
    if (c.active == 2) app.set_context("C1");
    app.set_suppressed(c.suppressed);
    auto e = make_envelope("x", c.audience);
    if (c.system_origin) e.origin = ev::Origin::System;
    EXPECT_EQ(center::publish(app.handle(), e), PublishOutcome::Published);
    auto published = app.events_named("notification-published-event");
    if (c.delivery) {
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].payload["systemDelivery"], *c.delivery);
    } else {
        EXPECT_TRUE(published.empty());
    }
    EXPECT_EQ(listed_ids(app).size(), c.listed ? 1u : 0u);
    if (c.toast) EXPECT_TRUE(app.wait_toasts(1));
    else EXPECT_TRUE(app.toasts().empty());
}

std::vector<CenterDelivery::ParamType> center_delivery_cases() {
    return {DeliveryCase{"UnknownCacheCountsAsActive", "C1", 0, false, false, "forwarded", true, true},
            DeliveryCase{"NoContextIsForeign", "C1", 1, false, false, std::nullopt, false, false},
            DeliveryCase{"OtherContextIsForeign", "C2", 2, false, false, std::nullopt, false, false},
            DeliveryCase{"ActiveContext", "C1", 2, false, false, "forwarded", true, true},
            DeliveryCase{"Unaddressed", "", 2, false, false, "notAddressed", true, false},
            DeliveryCase{"EveryoneWithNoContext", "*", 1, false, false, "forwarded", true, true},
            DeliveryCase{"SystemOrigin", "*", 2, true, false, "alreadyShown", true, false},
            DeliveryCase{"Suppressed", "C1", 2, false, true, "withheld", true, false}};
}
INSTANTIATE_TEST_SUITE_P(Cases, CenterDelivery, ::testing::ValuesIn(center_delivery_cases()),
    [](const auto& info) { return info.param.name; });

TEST(CenterPending, FlushRaisesTheFiveNewestInArrivalOrderAndSkipsDismissed) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    for (int i = 0; i < 7; ++i)
        center::publish(h, make_envelope("p" + std::to_string(i), "C2", ev::Dedup::Once, ev::Deferral::UntilContext));
    center::publish(h, make_envelope("d", "C2", ev::Dedup::Once, ev::Deferral::Discard));
    notification_center_dismiss(h, {"p4"});
    app.clear_events();
    EXPECT_TRUE(app.events_named("notification-published-event").empty());

    app.set_context("C2");
    notification_center_flush_pending(h);
    auto published = app.events_named("notification-published-event");
    EXPECT_EQ(event_ids(published), (std::vector<std::string>{"p2", "p3", "p5", "p6"}));
    EXPECT_TRUE(app.wait_toasts(4));
    app.clear_events();
    notification_center_flush_pending(h);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(listed_ids(app).size(), 7u); // the discarded one is listed once C2 is active
}

TEST(CenterDismiss, RemovesEachLiveIdOnceAndSendsOnlyThose) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    center::publish(h, make_envelope("a"));
    center::publish(h, make_envelope("b"));
    ASSERT_TRUE(app.wait_toasts(2));
    app.clear_events();
    auto reply = app.app().call("dismiss_notifications", Json{{"ids", {"x", "b", "b", "a"}}});
    ASSERT_TRUE(reply);
    auto removed = app.events_named("notification-removed-event");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload, Json::parse(R"(["b","a"])"));
    EXPECT_TRUE(app.wait_toasts(0));
    app.clear_events();
    ASSERT_TRUE(app.app().call("dismiss_notifications", Json{{"ids", {"a", "y"}}}));
    EXPECT_TRUE(app.events().empty());
}

TEST(CenterOwner, AnotherUserDropsTheApplicationsEntriesButKeepsCapturedOnes) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    app.set_user("u1");
    center::publish(h, make_envelope("mine"));
    center::publish(h, make_envelope("gone"));
    auto captured = make_envelope("os:App:1", "*");
    captured.origin = ev::Origin::System;
    center::publish(h, captured);
    ASSERT_TRUE(app.wait_toasts(2));
    notification_center_dismiss(h, {"gone"});
    ASSERT_TRUE(app.wait_toasts(1));
    app.clear_events();
    app.set_user(std::nullopt);
    EXPECT_EQ(listed_ids(app).size(), 2u);
    app.set_user("u2");
    EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"os:App:1"}));
    auto removed = app.events_named("notification-removed-event");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload, Json::parse(R"(["mine"])"));
    EXPECT_FALSE(notification_center_contains(h, "gone"));
    EXPECT_TRUE(app.wait_toasts(0));
}

// The pages only hear of an update for an entry that list_notifications shows.
TEST(CenterUpdateInPlace, EmitsOnlyForAStoredLiveEntry) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    center::publish(h, make_envelope("live"));
    center::publish(h, make_envelope("dead"));
    notification_center_dismiss(h, {"dead"});
    app.clear_events();

    auto edited = [](std::string id) {
        auto e = make_envelope(std::move(id));
        e.content.body = "edited";
        return e;
    };
    notification_center_update_in_place(h, edited("unknown"));
    notification_center_update_in_place(h, edited("dead"));
    EXPECT_TRUE(app.events_named("notification-updated-event").empty());
    EXPECT_EQ(listed_ids(app), (std::vector<std::string>{"live"}));

    notification_center_update_in_place(h, edited("live"));
    auto updated = app.events_named("notification-updated-event");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload["id"], "live");
    EXPECT_EQ(list_notifications(h)[0].content.body, "edited");

    app.set_context("C2");
    notification_center_update_in_place(h, edited("live"));
    EXPECT_EQ(app.events_named("notification-updated-event").size(), 1u);
}

// The command's reply is spliced from the texts the journal keeps: through stores, updates,
// revivals, dismissals, evictions and a change of user it stays the writer's text of the list.
TEST(CenterListText, IsTheWritersTextOfTheListThroughEveryChange) {
    NotifyApp app;
    app.set_context("C1");
    app.set_user("u1");
    auto h = app.handle();
    auto expect_reply_is_writers = [&](const std::vector<std::string>& ids) {
        EXPECT_EQ(listed_ids(app), ids);
        auto reply = app.app().call_text("list_notifications", "{}");
        ASSERT_TRUE(reply.has_value()) << framework::rejection_payload(reply.error());
        EXPECT_EQ(reply->text, commands::result_text(list_notifications(h)));
    };
    expect_reply_is_writers({});

    auto odd = make_envelope("odd \"quoted\"\n", "C1", ev::Dedup::Replace);
    odd.content.title = std::string("tab\t, nul \0 and \x7f, ", 19) + "\u00e9\u2028\U0001F600 </script>";
    odd.content.icon = "file:///tmp/a b.png";
    center::publish(h, odd);
    center::publish(h, make_envelope("everyone", "*", ev::Dedup::Replace));
    center::publish(h, make_envelope("unaddressed", ""));
    center::publish(h, make_envelope("elsewhere", "C2"));
    auto captured = make_envelope("os:App:1", "*");
    captured.origin = ev::Origin::System;
    center::publish(h, captured);
    expect_reply_is_writers({"os:App:1", "unaddressed", "everyone", odd.id.value});

    odd.content.body = "edited in place";
    notification_center_update_in_place(h, odd);
    auto moved = make_envelope("everyone", "*", ev::Dedup::Replace);
    moved.content.title = "replaced, now the newest";
    center::publish(h, moved);
    expect_reply_is_writers({"everyone", "os:App:1", "unaddressed", odd.id.value});

    notification_center_dismiss(h, {"everyone"});
    notification_center_update_in_place(h, moved);
    expect_reply_is_writers({"os:App:1", "unaddressed", odd.id.value});
    center::publish(h, moved);
    expect_reply_is_writers({"everyone", "os:App:1", "unaddressed", odd.id.value});

    // The oldest leave first, whatever was updated meanwhile.
    for (std::size_t i = 0; i + 3 < kJournalLimit; ++i) center::publish(h, make_envelope("n" + std::to_string(i), "*"));
    ASSERT_EQ(list_notifications(h).size(), kJournalLimit - 1);
    EXPECT_FALSE(notification_center_contains(h, odd.id.value));
    EXPECT_FALSE(notification_center_contains(h, "unaddressed"));
    EXPECT_TRUE(notification_center_contains(h, "elsewhere"));
    auto reply = app.app().call_text("list_notifications", "{}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, commands::result_text(list_notifications(h)));

    app.set_user("u2");
    expect_reply_is_writers({"os:App:1"});
    center::publish(h, make_envelope("theirs", "*"));
    expect_reply_is_writers({"theirs", "os:App:1"});
}

} // namespace
} // namespace merivane::notifications::testing
