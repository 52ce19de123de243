#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/process/rclone_spawner.hpp"
#include "support/rclone_fake_rc.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::rclone {
namespace {

using testing::FakeRcServer;
using Json = nlohmann::json;

constexpr const char* kFakePassword = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A fake daemon and a client on it with short job pacing.
class RcClientFixture : public ::testing::Test {
protected:
    RcClient client_for(const std::string& password = kFakePassword) {
        return MUST(RcClient::create(RcAddress{{127, 0, 0, 1}, fake.port()}, SecretText(password), requests, std::nullopt,
                                     RcJobTimings{std::chrono::milliseconds(20), std::chrono::milliseconds(800)}));
    }
    // job/status answers "not finished" `running` times, then `last`.
    void script_status(int running, Json last) {
        fake.on("job/status", [running, last](const Json&, int earlier) {
            if (earlier < running) return FakeRcServer::json_reply({{"finished", false}, {"success", false}});
            return FakeRcServer::json_reply(last);
        });
    }
    FakeRcServer fake{kFakePassword};
    // Joined before the fake goes, so no request outlives the daemon it talks to.
    TaskThreads requests;
};

TEST_F(RcClientFixture, RejectedCredentialsGiveTheStatusWithoutBodyAndTheTypedMessage) {
    fake.on_json("core/version", {{"version", "v1.75.0"}});
    const auto wrong = client_for(std::string(64, 'f'));
    auto status = MUST(rc_call_with_status(wrong, RcEndpoint::CoreVersion, std::nullopt));
    EXPECT_EQ(status.status, 401);
    EXPECT_EQ(status.text, "");
    auto typed = rc_clear_fscache(wrong);
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error().render(), "rclone RC endpoint fscache/clear returned HTTP 401 Unauthorized");
    auto ok = MUST(rc_call_with_status(client_for(), RcEndpoint::CoreVersion, std::nullopt));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.text, R"({"version":"v1.75.0"})");
}

TEST_F(RcClientFixture, BodiesAreCompactWithSortedKeysAndOnlyBodiesCarryAContentType) {
    fake.on_json("fscache/clear", Json::object());
    fake.on_json("core/pid", {{"pid", 1}});
    ASSERT_TRUE(rc_clear_fscache(client_for()).has_value());
    (void)MUST(rc_call_with_status(client_for(), RcEndpoint::CorePid, std::nullopt));
    const auto clear = fake.calls_of("fscache/clear").at(0);
    EXPECT_EQ(clear.body, "{}");
    EXPECT_EQ(clear.headers.at("content-type"), "application/json");
    const auto pid = fake.calls_of("core/pid").at(0);
    EXPECT_EQ(pid.body, "");
    EXPECT_EQ(pid.headers.count("content-type"), 0u);
    EXPECT_EQ(pid.headers.count("user-agent"), 0u);
}

TEST_F(RcClientFixture, ListingBodyIsExactAndItsOutputIsRead) {
    fake.on_json("operations/list", {{"jobid", 7}});
    script_status(1, {{"finished", true}, {"success", true}, {"output", {{"list", {{{"Path", "a"}, {"IsDir", true}}}}}}});
    auto [keep_alive, slot] = cancel_channel();
    const Json fs = {{"type", "local"}, {"_root", "/x"}};
    auto listed = rc_list_recursive(client_for(), fs, "/state/filters.txt", false, slot);
    ASSERT_TRUE(listed.has_value()) << listed.error().render();
    ASSERT_TRUE(listed->has_value());
    EXPECT_EQ((*listed)->list, (std::vector<ListEntry>{{"a", true}}));
    EXPECT_EQ(fake.calls_of("operations/list").at(0).body,
              R"({"_async":true,"_filter":{"FilterFrom":["/state/filters.txt"]},"fs":{"_root":"/x","type":"local"},)"
              R"("opt":{"noMimeType":true,"noModTime":true,"recurse":true},"remote":""})");
    EXPECT_EQ(fake.calls_of("job/status").at(0).body, R"({"jobid":7})");
}

TEST_F(RcClientFixture, StartAnswersThatAreNotAJobAreUnclean) {
    for (const char* answer : {R"({"jobid":-1})", R"({"jobid":1.5})", R"({"jobid":3}{"jobid":4})", R"({})"}) {
        SCOPED_TRACE(answer);
        fake.on("operations/mkdir", [answer](const Json&, int) { return FakeRcServer::text_reply(answer); });
        auto [sender, slot] = cancel_channel();
        auto started = run_rc_operation(client_for(), RcEndpoint::OperationsMkdir, Json{{"_async", true}}, slot);
        ASSERT_FALSE(started.has_value());
        EXPECT_TRUE(is_unclean_job(started.error()));
        EXPECT_EQ(started.error().render(), "rclone async job cleanup could not be confirmed");
    }
    EXPECT_TRUE(fake.calls_of("job/status").empty());
}

TEST_F(RcClientFixture, JobStatusReadsDefaultsAndRefusesMalformedAnswers) {
    fake.on("job/status", [](const Json& body, int) {
        const int id = body.at("jobid").get<int>();
        if (id == 1) return FakeRcServer::text_reply(R"({"finished":true,"success":false})");
        if (id == 2) return FakeRcServer::text_reply(R"({"success":true})");
        if (id == 3) return FakeRcServer::text_reply(R"({"finished":true,"success":true} {"x":1})");
        if (id == 4) return FakeRcServer::text_reply("{\"finished\":true,\"success\":true,\"output\":[1]}\n \r\n");
        return FakeRcServer::text_reply(R"({"finished":true,"finished":true,"success":true})");
    });
    const auto client = client_for();
    auto plain = MUST(rc_job_status(client, 1));
    EXPECT_TRUE(plain.output.is_null());
    EXPECT_EQ(plain.group, "");
    EXPECT_FALSE(plain.execute_id.has_value());
    auto missing = rc_job_status(client, 2);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().render().starts_with("failed to decode rclone RC endpoint job/status: missing field `finished`"))
        << missing.error().render();
    EXPECT_FALSE(rc_job_status(client, 3).has_value());
    EXPECT_EQ(MUST(rc_job_status(client, 4)).output, Json::array({1}));
    EXPECT_FALSE(rc_job_status(client, 5).has_value());
}

struct FailedJobCase {
    const char* name;
    const char* group;
    const char* stats;  // nullptr: core/stats answers 500
    bool unexplained_retryable;
    const char* listing_result;  // "retryable" or the error text
    bool stats_asked;
};
void PrintTo(const FailedJobCase& c, std::ostream* os) { *os << c.name; }

class FailedJobClassification : public RcClientFixture, public ::testing::WithParamInterface<FailedJobCase> {};

TEST_P(FailedJobClassification, SortsFailedListingsByTheirStats) {
    const auto& c = GetParam();
    fake.on_json("operations/list", {{"jobid", 9}});
    script_status(0, {{"finished", true}, {"success", false}, {"group", c.group}});
    fake.on("core/stats", [&c](const Json&, int) {
        return c.stats ? FakeRcServer::text_reply(c.stats) : FakeRcServer::text_reply("{}", 500);
    });
    auto [sender, slot] = cancel_channel();
    auto listed = rc_list_recursive(client_for(), Json("/local"), "/f.txt", c.unexplained_retryable, slot);
    ASSERT_FALSE(listed.has_value());
    if (std::string(c.listing_result) == "retryable") {
        EXPECT_TRUE(is_retryable_job(listed.error())) << listed.error().render();
    } else {
        EXPECT_EQ(listed.error().render(), c.listing_result);
    }
    EXPECT_EQ(fake.calls_of("core/stats").size(), c.stats_asked ? 1u : 0u);
    if (c.stats_asked) {
        EXPECT_EQ(fake.calls_of("core/stats").at(0).body, std::string(R"({"group":")") + c.group + R"(","short":true})");
    }
    EXPECT_TRUE(fake.calls_of("job/stop").empty());
}

std::vector<FailedJobClassification::ParamType> failed_job_classification_cases() {
    return {FailedJobCase{"no_group_needs_attention", "", R"({"errors":0,"retryError":true,"fatalError":false})", true,
                          "rclone recursive listing requires attention", false},
            FailedJobCase{"unexplained_when_asked", "job/9", R"({"errors":0,"retryError":false,"fatalError":false})", true,
                          "retryable", true},
            FailedJobCase{"unexplained_otherwise", "job/9", R"({"errors":0,"retryError":false,"fatalError":false})", false,
                          "rclone recursive listing requires attention", true},
            FailedJobCase{"fatal_beats_retry", "job/9", R"({"errors":0,"retryError":true,"fatalError":true})", true,
                          "rclone recursive listing requires attention", true},
            FailedJobCase{"retry_despite_errors", "job/9", R"({"errors":3,"retryError":true,"fatalError":false})", false,
                          "retryable", true},
            FailedJobCase{"counted_errors", "job/9", R"({"errors":2,"retryError":false,"fatalError":false})", true,
                          "rclone recursive listing requires attention", true},
            FailedJobCase{"fractional_errors", "job/9", R"({"errors":1.5,"retryError":true,"fatalError":false})", true,
                          "rclone recursive listing requires attention", true},
            FailedJobCase{"stats_unavailable", "job/9", nullptr, true, "rclone recursive listing requires attention", true}};
}
INSTANTIATE_TEST_SUITE_P(Cases, FailedJobClassification, ::testing::ValuesIn(failed_job_classification_cases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RcClientFixture, ForeignProcessInstanceEndsTheWaitAsUncleanWithoutStopping) {
    fake.on_json("operations/mkdir", {{"jobid", 4}, {"executeId", "abc"}});
    fake.on_json("job/status", {{"finished", false}, {"success", false}, {"executeId", "other"}});
    fake.on_json("job/stop", Json::object());
    auto [sender, slot] = cancel_channel();
    auto result = run_rc_operation(client_for(), RcEndpoint::OperationsMkdir, Json{{"_async", true}}, slot);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(is_unclean_job(result.error()));
    EXPECT_TRUE(fake.calls_of("job/stop").empty());

    // The same ids on both sides (or both absent, as rclone 1.60 sends) belong together.
    fake.on_json("job/status", {{"finished", true}, {"success", true}, {"executeId", "abc"}});
    auto [sender2, slot2] = cancel_channel();
    EXPECT_EQ(MUST(run_rc_operation(client_for(), RcEndpoint::OperationsMkdir, Json{{"_async", true}}, slot2)), true);
}

TEST_F(RcClientFixture, CancelBeforeStartSendsNothing) {
    auto [sender, slot] = cancel_channel();
    sender.send();
    EXPECT_EQ(MUST(run_rc_operation(client_for(), RcEndpoint::OperationsMkdir, Json{{"_async", true}}, slot)), false);
    EXPECT_FALSE(MUST(rc_list_recursive(client_for(), Json("/l"), "/f", true, slot)).has_value());
    EXPECT_TRUE(std::holds_alternative<RcCancelled>(MUST(rc_probe_path(client_for(), Json("/l"), "x", slot))));
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(RcClientFixture, CancelWhileRunningStopsTheJobAndConfirmsItsEnd) {
    fake.on_json("operations/copyfile", {{"jobid", 11}});
    std::atomic<bool> stopped{false};
    fake.on("job/status", [&stopped](const Json&, int) {
        return FakeRcServer::json_reply({{"finished", stopped.load()}, {"success", false}});
    });
    fake.on("job/stop", [&stopped](const Json&, int) {
        stopped = true;
        return FakeRcServer::json_reply(Json::object());
    });
    auto [sender, slot] = cancel_channel();
    std::optional<Result<bool>> result;
    std::thread runner([&, s = std::move(slot)]() mutable {
        result = run_rc_operation(client_for(), RcEndpoint::OperationsCopyfile, Json{{"_async", true}}, s);
    });
    ASSERT_TRUE(testing::poll_until([&] { return fake.calls_of("job/status").size() >= 2; }));
    sender.send();
    runner.join();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, false);
    ASSERT_EQ(fake.calls_of("job/stop").size(), 1u);
    EXPECT_EQ(fake.calls_of("job/stop").at(0).body, R"({"jobid":11})");
}

TEST_F(RcClientFixture, CancelWithAFailingStopIsUnclean) {
    fake.on_json("operations/stat", {{"jobid", 12}});
    fake.on_json("job/status", {{"finished", false}, {"success", false}});
    fake.on("job/stop", [](const Json&, int) { return FakeRcServer::text_reply("{}", 500); });
    auto [sender, slot] = cancel_channel();
    const auto job = MUST(rc_start_async_job(client_for(), RcEndpoint::OperationsStat, Json{{"_async", true}}, slot));
    ASSERT_TRUE(job.has_value());
    sender.send();
    EXPECT_TRUE(std::holds_alternative<job_outcome::Unclean>(wait_rc_job(client_for(), *job, slot)));
}

TEST_F(RcClientFixture, AStopThatNeverFinishesIsUncleanAtTheDeadline) {
    fake.on_json("job/status", {{"finished", false}, {"success", false}});
    fake.on_json("job/stop", Json::object());
    const auto started = std::chrono::steady_clock::now();
    auto outcome = stop_rc_job_within_deadline(client_for(), AsyncJob{5, std::nullopt}, job_outcome::Cancelled{});
    EXPECT_TRUE(std::holds_alternative<job_outcome::Unclean>(outcome));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A stop that lost its race at the deadline runs on as a thread of the daemons' launch threads,
// not a detached one: stopping them joins it, and a later stop request is not even sent.
TEST(RcRequestThreads, ARequestLeftAtTheDeadlineIsJoinedByTheLaunchThreadsStop) {
    using ::merivane::testing::process_thread_count;
    using ::merivane::testing::threads_named;
    std::atomic<bool> release{false};
    FakeRcServer fake{kFakePassword};
    fake.on_json("job/stop", Json::object());
    fake.on("job/status", [&release](const Json&, int) {
        (void)testing::poll_until([&] { return release.load(); }, std::chrono::seconds(10));
        return FakeRcServer::json_reply({{"finished", true}, {"success", true}});
    });
    ASSERT_TRUE(testing::poll_until([] { return threads_named("rclone-request") == 0; }));
    const auto before = process_thread_count();
    RcloneLaunchThreads launch;
    const auto client = MUST(RcClient::create(RcAddress{{127, 0, 0, 1}, fake.port()}, SecretText(kFakePassword),
                                              launch.requests(), std::nullopt,
                                              RcJobTimings{std::chrono::milliseconds(20), std::chrono::milliseconds(200)}));

    auto outcome = stop_rc_job_within_deadline(client, AsyncJob{5, std::nullopt}, job_outcome::Cancelled{});
    EXPECT_TRUE(std::holds_alternative<job_outcome::Unclean>(outcome));
    // On a loaded machine the request may reach the daemon only after the deadline: it is held then.
    ASSERT_TRUE(testing::poll_until([&] { return fake.calls_of("job/status").size() == 1; }));
    EXPECT_EQ(launch.requests().running(), 1u);
    EXPECT_EQ(threads_named("rclone-request"), 1u);

    release = true;
    launch.stop();
    EXPECT_EQ(launch.requests().running(), 0u);
    EXPECT_TRUE(testing::poll_until([&] { return process_thread_count() == before; }))
        << process_thread_count() << " threads, " << before << " before";
    EXPECT_EQ(threads_named("rclone-request"), 0u);

    outcome = stop_rc_job_within_deadline(client, AsyncJob{6, std::nullopt}, job_outcome::Cancelled{});
    EXPECT_TRUE(std::holds_alternative<job_outcome::Unclean>(outcome));
    EXPECT_EQ(fake.calls_of("job/stop").size(), 1u);
}

TEST_F(RcClientFixture, AFailedStatusRequestStopsTheJobAndIsRetryable) {
    fake.on_json("operations/mkdir", {{"jobid", 13}});
    fake.on("job/status", [](const Json&, int earlier) {
        if (earlier == 0) return FakeRcServer::text_reply("{}", 503);
        return FakeRcServer::json_reply({{"finished", true}, {"success", false}});
    });
    fake.on_json("job/stop", Json::object());
    auto [sender, slot] = cancel_channel();
    auto result = run_rc_operation(client_for(), RcEndpoint::OperationsMkdir, Json{{"_async", true}}, slot);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(is_retryable_job(result.error()));
    EXPECT_EQ(result.error().render(), "rclone job may be retried");
    EXPECT_EQ(fake.calls_of("job/stop").size(), 1u);
}

TEST_F(RcClientFixture, ProbeReadsItemNullAsAbsentAndRefusesAMissingItem) {
    fake.on_json("operations/stat", {{"jobid", 21}});
    Json output = {{"item", nullptr}};
    fake.on("job/status", [&output](const Json&, int) {
        return FakeRcServer::json_reply({{"finished", true}, {"success", true}, {"output", output}});
    });
    auto [sender, slot] = cancel_channel();
    const Json fs = "/local/root";
    EXPECT_TRUE(std::holds_alternative<RcAbsent>(MUST(rc_probe_path(client_for(), fs, ".merivane-sync/RCLONE_TEST", slot))));
    EXPECT_EQ(fake.calls_of("operations/stat").at(0).body,
              R"({"_async":true,"fs":"/local/root","opt":{"noMimeType":true,"noModTime":true},"remote":".merivane-sync/RCLONE_TEST"})");
    output = {{"item", {{"Path", "x"}, {"IsDir", false}, {"Size", 3}}}};
    EXPECT_EQ(std::get<ListEntry>(MUST(rc_probe_path(client_for(), fs, "x", slot))), (ListEntry{"x", false}));
    output = Json::object();
    auto missing = rc_probe_path(client_for(), fs, "x", slot);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().render(), "failed to decode rclone path probe");
    output = {{"item", {{"Path", "x"}}}};
    auto broken = rc_probe_path(client_for(), fs, "x", slot);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().render(), "failed to decode rclone path probe: missing field `IsDir`");
}

TEST(RcClientOffline, UnreachableDaemonNamesTheEndpoint) {
    // Port 1 is privileged and unused here: the connection is refused.
    TaskThreads requests;
    const auto client = MUST(RcClient::create(RcAddress{{127, 0, 0, 1}, 1}, SecretText("x"), requests));
    auto answer = rc_call(client, RcEndpoint::CoreQuit, std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().render().starts_with("failed to call rclone RC endpoint core/quit: ")) << answer.error().render();
}

TEST(HttpStatusText, WritesReasonOrUnknown) {
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

} // namespace
} // namespace merivane::rclone
