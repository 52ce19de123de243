/*
 * Runs AnalyticsClient against a local collector peer and checks when events leave the program and
 * what they contain. Consent lives in a state shared by the fixture and the client: a test stores
 * a value there, then calls apply_consent_to_pending if events may already be queued. Sending
 * happens apart from capture, so tests poll the peer before they read what it recorded. Settings
 * of the peer and the shutdown limit are put in place before the first capture.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "analytics/client.hpp"
#include "analytics_fixture.hpp"
#include "testing/regex.hpp"

namespace merivane::analytics {
namespace {

using testing::AnalyticsFixture;

// Adds nothing to the fixture; it gives the consent and delivery tests their own suite name.
class ConsentGate : public AnalyticsFixture {};

// The queue keeps the oldest events: totals 0 to 99 stay, while total 100 and the sign-in that
// follows find it full and are dropped.
TEST_F(ConsentGate, UnknownConsentQueuesAtMostAHundredAndAGrantSendsThemInCaptureOrder) {
    auto client = make_client();
    for (std::uint32_t i = 0; i < 101; ++i) client->capture(WorkspaceSnapshot{.total = i});
    EXPECT_EQ(client->pending_count(), 100u);
    // Nothing leaves while the consent is unknown.
    client->capture(AppSignedIn{});
    EXPECT_EQ(collector.requests().size(), 0u);

    // Two steps are needed: the stored value governs later captures, and the call settles what is
    // already queued.
    consent->store(StatisticsConsent::Granted);
    client->apply_consent_to_pending(StatisticsConsent::Granted);
    ASSERT_TRUE(collector.wait_for_events(100));
    auto events = collector.events();
    // An exact count, because the wait above is satisfied by 100 or more.
    ASSERT_EQ(events.size(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(events[i]["properties"]["workspace_total_count"], i) << "event " << i;
    EXPECT_EQ(client->pending_count(), 0u);

    // With consent granted a new event is sent without another apply call, which makes 101 in
    // total.
    client->capture(AppSignedOut{});
    ASSERT_TRUE(collector.wait_for_events(101));
    EXPECT_EQ(collector.events().back()["event"], "app_signed_out");
}

TEST_F(ConsentGate, DenialDropsTheQueueAndLaterEventsBeforeTheyAreMapped) {
    // Counts calls of the session source, which is read when an event is mapped, and so reveals
    // whether mapping took place.
    int session_reads = 0;
    auto client = make_client([&]() -> std::optional<Json> {
        ++session_reads;
        return std::nullopt;
    });
    client->capture(AppSignedIn{});
    client->capture(AppSignedOut{});
    // Under unknown consent events are mapped at capture and queued in that form, hence one read
    // for each of the two.
    EXPECT_EQ(session_reads, 2);

    consent->store(StatisticsConsent::Denied);
    client->apply_consent_to_pending(StatisticsConsent::Denied);
    EXPECT_EQ(client->pending_count(), 0u);
    client->capture(AppSignedIn{});
    // Still 2, so the denied event was turned away before the session was read.
    EXPECT_EQ(session_reads, 2) << "a denied event was mapped";
    EXPECT_EQ(client->pending_count(), 0u);

    // Granted afterwards: later events go out, the dropped ones are gone.
    consent->store(StatisticsConsent::Granted);
    // The queue was emptied by the denial, so this grant has nothing to send.
    client->apply_consent_to_pending(StatisticsConsent::Granted);
    client->capture(AppLaunched{.is_first_launch = true});
    ASSERT_TRUE(collector.wait_for_events(1));
    client->shutdown();
    // The exact list matters here: a sign-in or sign-out event that survived the denial would
    // appear beside app_launched.
    EXPECT_EQ(collector.event_names(), std::vector<std::string>{"app_launched"});
}

TEST_F(ConsentGate, GrantedEventsGoOutAsOneBatchRecordWithTheProjectKey) {
    consent->store(StatisticsConsent::Granted);
    auto client = make_client();
    client->capture(ContextCreated{.context_id = "c-1", .kind = ContextKind::Local});
    ASSERT_TRUE(collector.wait_for_events(1));
    auto request = collector.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/batch/");
    auto body = Json::parse(request.body);
    // Collected in iteration order, so the comparisons below check the order of the keys and that
    // there are no others.
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "batch"}));
    EXPECT_EQ(body["api_key"], kProjectKey);
    const Json& event = body["batch"].at(0);
    keys.clear();
    for (auto& [k, v] : event.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "distinct_id", "properties", "timestamp", "uuid"}));
    EXPECT_EQ(event["event"], "context_created");
    EXPECT_EQ(event["distinct_id"], kDistinctId);
    EXPECT_EQ(event["properties"]["context_id"], "c-1");
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(event["uuid"].get<std::string>().size(), 36u);
    // UTC with exactly three digits of milliseconds, in the form 2001-02-03T04:05:06.789Z.
    EXPECT_TRUE(merivane::testing::regex_match(event["timestamp"].get<std::string>(),
                                               merivane::testing::Regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << event["timestamp"];
}

TEST_F(ConsentGate, AFailedRequestIsRetriedOnceWithTheSameEvents) {
    consent->store(StatisticsConsent::Granted);
    // Set before the capture so that the first request meets it: the peer answers 503 once, then
    // 200.
    collector.fail_first(1, 503);
    auto client = make_client();
    client->capture(AppSignedIn{});
    // Polls requests and not events, because the peer records a batch even when it answers with a
    // failure. Waiting for one event would already succeed on the first attempt.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return collector.requests().size() >= 2; }));
    client->shutdown();
    auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Equal bodies mean that the retry repeats the uuid and timestamp too, instead of building the
    // event anew.
    EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST_F(ConsentGate, ShutdownGivesUpOnASilentCollectorWithinItsLimit) {
    consent->store(StatisticsConsent::Granted);
    collector.hold_answers();
    // Must precede make_client, which copies the limit into the collector's options.
    shutdown_timeout = std::chrono::milliseconds(300);
    auto client = make_client();
    client->capture(AppSignedIn{});
    // Waits until the request has reached the peer, so that shutdown begins with an answer still
    // outstanding.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return collector.requests().size() >= 1; }));
    auto start = std::chrono::steady_clock::now();
    client->shutdown();
    auto took = std::chrono::steady_clock::now() - start;
    // Well under the collector's hold, which lasts until the release below.
    EXPECT_LT(took, std::chrono::seconds(2));
    // Captures after shutdown are dropped without blocking.
    client->capture(AppSignedOut{});
    // Lets the peer's waiting answer finish before the client goes out of scope.
    collector.release();
}

// Captures 300 events while the peer answers nothing; the time limit covers the whole loop. All
// 300 must arrive after the release, so the limit of 100 for unknown consent does not apply once
// consent is granted.
TEST_F(ConsentGate, CaptureNeverWaitsForTheCollector) {
    consent->store(StatisticsConsent::Granted);
    collector.hold_answers();
    auto client = make_client();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) client->capture(AppSignedIn{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    collector.release();
    ASSERT_TRUE(collector.wait_for_events(300));
    client->shutdown();
}

TEST_F(ConsentGate, ADisabledClientDropsEverything) {
    consent->store(StatisticsConsent::Granted);
    // The null collector is what disables the client; capture, pending_count and shutdown may
    // still be called on it.
    AnalyticsClient client(nullptr, "", "");
    client.capture(AppSignedIn{});
    EXPECT_FALSE(client.enabled());
    EXPECT_EQ(client.pending_count(), 0u);
    client.shutdown();
    EXPECT_EQ(collector.requests().size(), 0u);
}

// Common properties and what they report.
class CommonProperties : public AnalyticsFixture {};

// Compares the dumped text, so key order counts: the event's own properties come first, then the
// common ones. An unset context_id is written as null and not left out. Version, channel and
// architecture are literal here, so the text has to follow them when they change.
TEST_F(CommonProperties, FollowTheEventsOwnKeysInTheirFixedOrder) {
    auto client = make_client();
    auto prepared = client->prepare(SearchOpened{.place = SearchPlace::Home});
    EXPECT_EQ(prepared.properties.dump(),
              R"({"search_place":"home","context_id":null,"$process_person_profile":false,)"
              R"("analytics_session_id":"session-1","analytics_schema_version":1,"analytics_app_version":"0.7.62",)"
              R"("analytics_build_channel":"release","analytics_arch":"x86_64","analytics_auth_status":"unknown",)"
              R"("analytics_telegram_status":"unknown"})");
    EXPECT_EQ(prepared.distinct_id, kDistinctId);
    EXPECT_FALSE(client->signed_in().has_value()) << "no session: the signed-in state stays unknown";
}

TEST_F(CommonProperties, ReportTheSessionStatusAndTheMessengerStatus) {
    // Pairs a session status with the reported property and the expected signed_in value.
    // "authOffline" is reported as "auth_offline" and still counts as signed in.
    struct Case {
        const char* status;
        const char* reported;
        std::optional<bool> signed_in;
    } cases[] = {
        {"unauthenticated", "unauthenticated", false},
        {"authenticated", "authenticated", true},
        {"authOffline", "auth_offline", true},
    };
    for (const auto& c : cases) {
        // The session source refers to c, which outlives the client because both end with the
        // iteration.
        auto client = make_client([&]() -> std::optional<Json> { return Json{{"status", c.status}}; });
        client->set_telegram_status(types::args::MessengerAuthStatus::Unauthorized);
        auto props = client->prepare(AppSignedIn{}).properties;
        EXPECT_EQ(props["analytics_auth_status"], c.reported) << c.status;
        EXPECT_EQ(props["analytics_telegram_status"], "unauthorized");
        EXPECT_EQ(client->signed_in(), c.signed_in) << c.status;
    }
}

// The identity is pseudonymous: a signed-in user's id, e-mail and tokens, though handed to the
// client with the session, reach no byte that the collector receives.
TEST_F(CommonProperties, NoUserIdentityLeavesTheProgram) {
    const std::string user_id = "user-7d3c2b1a-5e4f-4a6b-8c9d-0e1f2a3b4c5d";
    const std::string email = "scripted.user@example.test";
    const std::string token = "access-token-3f9a8b7c";
    consent->store(StatisticsConsent::Granted);
    auto client = make_client([&]() -> std::optional<Json> {
        // Places the id in two fields, next to the e-mail and token, so that copying any part of
        // the session would show up in the search below.
        return Json{{"status", "authenticated"},
                    {"user", {{"id", user_id}, {"email", email}}},
                    {"accessToken", token},
                    {"userId", user_id}};
    });
    client->exchange_signed_in(false);
    client->capture(AppSignedIn{});
    client->capture(ContextEntered{.context_id = "ctx", .kind = ContextKind::Local});
    client->capture(PasswordEntryChanged{.kind = PasswordChangeKind::Added});
    ASSERT_TRUE(collector.wait_for_events(3));
    client->shutdown();
    // Searches the method, target, body and header names and values of every request, not just the
    // parsed events.
    for (const auto& r : collector.requests()) {
        std::string bytes = r.method + r.target + r.body;
        for (const auto& [name, value] : r.headers) bytes += name + value;
        for (const auto& secret : {user_id, email, token})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << bytes;
    }
    // The counterpart of the search: events still carry the fixture's distinct id and the bare
    // status, which shows that the session was read.
    for (const auto& e : collector.events()) {
        EXPECT_EQ(e["distinct_id"], kDistinctId);
        EXPECT_EQ(e["properties"]["$process_person_profile"], false);
        EXPECT_EQ(e["properties"]["analytics_auth_status"], "authenticated");
    }
}

} // namespace
} // namespace merivane::analytics
