/*
 * Exercises the usage statistics of a context's apps and the recording of the opens they are
 * computed from. The fixture writes events at chosen distances from one fixed instant and passes
 * the same instant to the query, so results do not depend on the real clock. A context counts as
 * established once it has five entries and the first is old enough; only then do apps get an
 * average, a relative usage and a stale flag. The last two cases cover ownership, ID parsing and
 * the events that the recording functions write.
 */
#include <gtest/gtest.h>

#include "plugins/db/queries/canvas_usage.hpp"
#include "search_fixture.hpp"
#include "support/json/wire.hpp"

namespace merivane::db::test {
namespace {

using namespace std::chrono_literals;

// All statistics are taken at this instant; events are placed relative to it.
const UsageClock kNow = std::chrono::floor<std::chrono::microseconds>(
    std::chrono::sys_days{std::chrono::year{2026} / 6 / 15} + 12h + 250ms);

// Turns a distance before kNow into timestamp text for SQL. A negative distance gives an instant
// after kNow, which the window test uses.
std::string at(std::chrono::microseconds before_now) {
    return wire::DateTime{std::chrono::time_point_cast<std::chrono::nanoseconds>(kNow - before_now)}.to_string();
}

class UsageTest : public SearchDbTest {
protected:
    // An entry is an open event whose entity is the context itself, so the same ID fills both
    // columns.
    void entry(const std::string& context, std::chrono::microseconds ago) {
        q("INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) VALUES "
          "(gen_random_uuid(), $1::uuid, 'context', $1::uuid, 'open', $2::timestamptz)",
          {context, at(ago)});
    }
    void opened(const std::string& context, const std::string& app_id, std::chrono::microseconds ago) {
        q("INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) VALUES "
          "(gen_random_uuid(), $1::uuid, 'canvas_app', $2::uuid, 'open', $3::timestamptz)",
          {context, app_id, at(ago)});
    }
    // The insert sets no creation time, so the row is dated back afterwards; staleness depends on
    // the age of the app.
    std::string app_created(const std::string& context, const std::string& name, std::chrono::microseconds ago) {
        const auto id = app(context, name);
        q("UPDATE canvas_app SET created_at = $2::timestamptz WHERE id = $1::uuid", {id, at(ago)});
        return id;
    }
    // Goes through the wire text and parses it again, so the checks see the field names and nulls
    // a client would receive.
    Json stats(const std::string& context) {
        return Json::parse(wire::to_text(MUST(canvas_app_usage_stats_query(sql(), context, kNow))));
    }
    // Five entries, the first `first_ago` before now.
    void established(const std::string& context, std::chrono::microseconds first_ago = 10 * 24h) {
        // With the default the entries lie 10 days and 1, 2, 3 and 4 hours back. The oldest is
        // also the fifth most recent, so the counting window is 10 days long.
        entry(context, first_ago);
        for (int i = 1; i < 5; ++i) entry(context, std::chrono::hours(i));
    }
};

TEST_F(UsageTest, NoAppsOrShortHistoryGiveNoAverage) {
    const auto c = ctx("Work");
    EXPECT_EQ(stats(c), Json::parse(fmt::format(R"({{"contextId":"{}","averageCallCount":null,"apps":[]}})", c)));

    const auto a = app_created(c, "Mail", 30 * 24h);
    // Entries 10 to 13 days back are old enough, but four are one short of the five needed. The
    // open is still counted; only the comparison with the average is withheld.
    for (int i = 0; i < 4; ++i) entry(c, (i + 10) * 24h);
    opened(c, a, 1h);
    auto four = stats(c);
    EXPECT_EQ(four["averageCallCount"], nullptr);
    EXPECT_EQ(four["apps"][0]["callCount"], 1);
    EXPECT_EQ(four["apps"][0]["relativeUsage"], nullptr);
    EXPECT_EQ(four["apps"][0]["isStale"], false);
    EXPECT_TRUE(four["apps"][0]["lastCalledAt"].is_string());

    // Five entries, but the first is under 5 days old: still not established.
    const auto fresh = ctx("Fresh");
    established(fresh, 4 * 24h);
    app_created(fresh, "Mail", 30 * 24h);
    EXPECT_EQ(stats(fresh)["averageCallCount"], nullptr);
}

TEST_F(UsageTest, EstablishedContextComparesAppsWithTheAverage) {
    const auto c = ctx("Work");
    established(c);
    const auto busy = app_created(c, "A busy", 30 * 24h);
    const auto idle = app_created(c, "B idle", 30 * 24h);
    for (int i = 0; i < 10; ++i) opened(c, busy, std::chrono::hours(i + 1));
    // Counted as 0 calls, so the average over both apps is (10 + 0) / 2 = 5, which makes the busy
    // app 10 / 5 = 2 and the idle one 0 / 5 = 0.
    opened(c, idle, 200 * 24h); // long ago: outside the window, not recent
    auto json = stats(c);
    EXPECT_EQ(json["averageCallCount"], 5.0);
    // Keyed by ID because the reply's order depends on generated IDs, not on the order in which
    // the apps were created.
    std::map<std::string, Json> apps;
    for (const auto& a : json["apps"]) apps[a["appId"]] = a;
    EXPECT_EQ(apps[busy]["relativeUsage"], 2.0);
    EXPECT_EQ(apps[busy]["isStale"], false);
    EXPECT_EQ(apps[idle]["callCount"], 0);
    EXPECT_EQ(apps[idle]["relativeUsage"], 0.0);
    EXPECT_EQ(apps[idle]["isStale"], true);
    EXPECT_EQ(json["apps"][0]["appId"], std::min(busy, idle)); // ordered by id

    // A young app and a recently used one are never stale.
    const auto young = app_created(c, "C young", 2 * 24h);
    const auto recent = app_created(c, "D recent", 30 * 24h);
    // Last opened 49 hours ago by an app created 30 days ago, so it is the recent use that keeps
    // it from being stale. The young app has no opens at all and is spared by its age of 2 days.
    opened(c, recent, 2 * 24h + 1h);
    auto again = stats(c);
    for (const auto& a : again["apps"])
        if (a["appId"] == young || a["appId"] == recent) {
            EXPECT_EQ(a["isStale"], false) << a.dump();
        }
}

TEST_F(UsageTest, EstablishedWithoutOpensHasAZeroAverage) {
    const auto c = ctx("Work");
    established(c);
    app_created(c, "A", 30 * 24h);
    app_created(c, "B", 30 * 24h);
    auto json = stats(c);
    EXPECT_EQ(json["averageCallCount"], 0.0);
    for (const auto& a : json["apps"]) {
        // With an average of 0 there is nothing to divide by, so relative usage is null and not 0,
        // and no app is called stale for being as unused as the rest.
        EXPECT_EQ(a["relativeUsage"], nullptr);
        EXPECT_EQ(a["isStale"], false);
    }
}

TEST_F(UsageTest, WindowReachesBackToTheFifthMostRecentEntry) {
    const auto c = ctx("Work");
    // 20 entries over a year; the 5th most recent is 30 days old.
    for (int i = 0; i < 4; ++i) entry(c, std::chrono::hours(i + 1));
    entry(c, 30 * 24h);
    // These lie 60 to 340 days back. They add to the history but must not stretch the window,
    // which ends at the fifth most recent entry.
    for (int i = 0; i < 15; ++i) entry(c, std::chrono::days(60 + i * 20));
    const auto a = app_created(c, "A", 400 * 24h);
    opened(c, a, 20 * 24h);   // inside the 30 days
    opened(c, a, 29 * 24h);   // inside
    opened(c, a, 31 * 24h);   // outside
    opened(c, a, -1h);        // after now: never counted
    auto json = stats(c);
    EXPECT_EQ(json["apps"][0]["callCount"], 2);
    // Only the opens 20 and 29 days back count, and with a single app the average equals its own
    // count: 2 / 1.
    EXPECT_EQ(json["averageCallCount"], 2.0);
}

TEST_F(UsageTest, ContextIdIsParsedNormalisedAndOwned) {
    const auto c = ctx("Work");
    std::string upper = c;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(stats(upper)["contextId"], c);

    auto bad = canvas_app_usage_stats_query(sql(), "not a uuid", kNow);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().render().starts_with("UUID parsing failed: ")) << bad.error().render();
    auto empty = canvas_app_usage_stats_query(sql(), "", kNow);
    ASSERT_FALSE(empty.has_value());

    // The context was created before this sign-in and belongs to someone else now. The error text
    // is worded so that it does not tell a missing context from a foreign one.
    sign_in(kSearchUserA);
    auto foreign = canvas_app_usage_stats_query(sql(), c, kNow);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().render(), "context " + c + " is missing or unavailable");
}

TEST_F(UsageTest, RecordingOpensWritesOneEvent) {
    const auto c = ctx("Work");
    const auto a = app(c, "Mail");
    std::string upper = a;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The ID is passed in upper case, and the stored event below carries the lower-case form.
    MUST(canvas_app_usage_record(sql(), {upper}));
    auto row = one("SELECT context_id::text AS c, entity_type::text AS t, entity_id::text AS e, "
                   "abs(extract(epoch FROM now() - occurred_at)) < 60 AS fresh FROM usage_event");
    // Only the app ID was passed, so the event's context was looked up from the app. The time is
    // compared with the server's own clock, within a minute.
    EXPECT_EQ(row, Json({{"c", c}, {"e", a}, {"fresh", true}, {"t", "canvas_app"}}));

    MUST(insert_usage_event(sql(), c));
    EXPECT_EQ(one("SELECT count(*) AS n FROM usage_event WHERE entity_type = 'context' AND entity_id = $1::uuid", {c})["n"], 1);

    sign_in(kSearchUserA);
    auto foreign = canvas_app_usage_record(sql(), {a});
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().render(), "app " + a + " is missing or unavailable");
    EXPECT_FALSE(canvas_app_usage_record(sql(), {"x"}).has_value());
    // A well-formed UUID that belongs to no context gets past parsing and fails when the insert
    // runs, so the message is that of the failed statement.
    auto missing_context = insert_usage_event(sql(), "00000000-0000-4000-8000-000000000099");
    ASSERT_FALSE(missing_context.has_value());
    EXPECT_EQ(missing_context.error().message(), "failed to execute embedded DB mutation SQL");
}

} // namespace
} // namespace merivane::db::test
