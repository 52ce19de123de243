#include <gtest/gtest.h>

#include "monitoring/collector.hpp"
#include "monitoring/crash_event.hpp"

namespace merivane::monitoring {
namespace {

class CrashReporterTest : public ::testing::Test, protected testing::CollectorFixture {};

TEST_F(CrashReporterTest, DeliversAnEnvelopeWithTheAuthHeaderToTheEnvelopeEndpoint) {
    consent = true;
    Json event = new_event("error");
    std::string id = event["event_id"];
    ASSERT_TRUE(client->capture_event(std::move(event)));
    ASSERT_TRUE(client->flush(std::chrono::seconds(5)));

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/42/envelope/");
    auto auth = received[0].headers["x-sentry-auth"];
    EXPECT_TRUE(auth.starts_with("Sentry sentry_key=0123456789abcdef0123456789abcdef, sentry_version=7, sentry_timestamp="))
        << auth;
    EXPECT_TRUE(auth.ends_with(", sentry_client=merivane.native/0.7.62")) << auth;

    auto envelope = testing::parse_envelope(received[0].body);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->header, (Json{{"event_id", id}}));
    ASSERT_EQ(envelope->items.size(), 1u);
    auto sent = Json::parse(envelope->items[0].payload);
    EXPECT_EQ(sent["event_id"], id);
    EXPECT_EQ(sent["release"], "merivane@0.7.62");
    EXPECT_EQ(sent["environment"], "release");
    EXPECT_FALSE(sent.contains("server_name")); // the filter removes the one the client filled in
    EXPECT_EQ(sent["platform"], "native");
}

TEST_F(CrashReporterTest, PrepareFillsClientFieldsButKeepsTheEventsOwnRelease) {
    auto bare = CrashReporter::create({.dsn = dsn(), .release = "merivane@0.7.62", .environment = "release"});
    ASSERT_TRUE(bare.has_value());
    Json event = new_event("fatal");
    event["release"] = "merivane@1.2.3.4";
    auto prepared = (*bare)->prepare_event(event);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ((*prepared)["release"], "merivane@1.2.3.4");
    EXPECT_EQ((*prepared)["environment"], "release");
    EXPECT_FALSE((*prepared)["server_name"].get<std::string>().empty());
}

TEST_F(CrashReporterTest, DroppedEventsAreNeitherQueuedNorSent) {
    consent = false;
    EXPECT_FALSE(client->capture_event(new_event("error")));
    EXPECT_TRUE(events().empty());
}

TEST_F(CrashReporterTest, FlushGivesUpAtItsTimeLimitWhileTheCollectorHangs) {
    consent = true;
    std::atomic<bool> release{false};
    server.set_handler([&release](const testing::HttpServer::Received&) {
        while (!release.load()) std::this_thread::yield();
        return testing::HttpServer::Reply{.status = 200};
    });
    ASSERT_TRUE(client->capture_event(new_event("error")));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->flush(std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    release = true;
    EXPECT_TRUE(client->flush(std::chrono::seconds(5)));
}

TEST(CrashReporterInit, NoClientWithoutABuiltInDestination) {
    auto monitor = std::make_shared<Monitor>();
    EXPECT_EQ(init_crash_reporter(*monitor), nullptr);
    EXPECT_EQ(monitor->client(), nullptr);
}

} // namespace
} // namespace merivane::monitoring
