#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

using Reply = merivane::testing::HttpServer::Reply;
using Received = merivane::testing::HttpServer::Received;

class UpdateCheck : public UpdaterFixture {};

TEST_F(UpdateCheck, AsksTheTemplatedEndpointOverHttpsAndOffersANewerRelease) {
    env::set("MERIVANE_UPDATER_ENDPOINT",
             "  " + feed->base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}\n");
    serve_release("9.9.9", "unused", "sig");
    auto u = make_updater(settings({"https://unused.example.com/latest.json"}));
    ASSERT_TRUE(u->run_update_check(false));

    auto asked = feed->received();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/updates/windows/x86_64/0.7.62?kind=msi");
    EXPECT_EQ(asked[0].headers["accept"], "application/json");
    EXPECT_EQ(state_of(*u), Json::parse(R"({"enabled":true,"status":"available","version":"9.9.9","notes":"notes of 9.9.9",
        "downloaded":0,"total":null,"error":null,"reboot_confirmation_required":false})"));
    EXPECT_TRUE(published.empty()) << "a manual check publishes no notification";

    // An automatic check of the same release publishes it and dismisses nothing.
    ASSERT_TRUE(u->run_update_check(true));
    EXPECT_EQ(published, std::vector<std::string>{"9.9.9"});
    EXPECT_TRUE(dismissed.empty());
}

TEST_F(UpdateCheck, FeedAnswersGiveTheirStates) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<UpdateError> result;
        const char* status;
        std::optional<std::string> error;
    };
    Json older{{"version", "0.7.1"}, {"url", "https://x/pkg"}, {"signature", "s"}};
    Json same{{"version", "0.7.62"}, {"url", "https://x/pkg"}, {"signature", "s"}};
    Json plain_http{{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "http://x/pkg"}, {"signature", "s"}}}}}};
    Json other_platform{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://x/pkg"}, {"signature", "s"}}}}}};
    std::vector<Case> cases = {
        {"204", {204, {}, ""}, std::nullopt, "idle", std::nullopt},
        {"500", {500, {}, "oops"}, UpdateError::Network, "idle", "network"},
        {"not json", {200, {}, "<html>"}, UpdateError::Network, "idle", "network"},
        {"older", {200, {}, older.dump()}, std::nullopt, "idle", std::nullopt},
        {"same", {200, {}, same.dump()}, std::nullopt, "idle", std::nullopt},
        {"http package", {200, {}, plain_http.dump()}, UpdateError::InvalidArtifact, "idle", "invalid_artifact"},
        {"no platform entry", {200, {}, other_platform.dump()}, UpdateError::Network, "idle", "network"},
        {"bad pub_date", {200, {}, Json{{"version", "1.0.0"}, {"pub_date", "yesterday"}, {"url", "https://x"}, {"signature", "s"}}.dump()},
         UpdateError::Network, "idle", "network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed->set_handler([reply = c.reply](const Received&) { return reply; });
        auto u = make_updater();
        auto r = u->run_update_check(false);
        EXPECT_EQ(failure_kind(r), c.result);
        auto state = state_of(*u);
        EXPECT_EQ(state["status"], c.status);
        EXPECT_EQ(state["version"], nullptr);
        EXPECT_EQ(state["error"], c.error ? Json(*c.error) : Json(nullptr));
    }
}

TEST_F(UpdateCheck, AFailedCheckKeepsAKnownReleaseAndAnHttpEndpointIsRefused) {
    serve_release("9.9.9", "unused", "sig");
    auto u = make_updater();
    ASSERT_TRUE(u->run_update_check(false));
    feed->set_handler([](const Received&) { return Reply{500, {}, ""}; });
    EXPECT_EQ(failure_kind(u->run_update_check(false)), UpdateError::Network);
    EXPECT_EQ(state_of(*u)["status"], "available");
    EXPECT_EQ(state_of(*u)["version"], "9.9.9");

    // A 204 afterwards forgets the release and dismisses its notification.
    feed->set_handler([](const Received&) { return Reply{204, {}, ""}; });
    ASSERT_TRUE(u->run_update_check(true));
    EXPECT_EQ(state_of(*u)["status"], "idle");
    EXPECT_EQ(dismissed, std::vector<std::string>{"update:available:9.9.9"});

    auto before = feed->request_count();
    env::set("MERIVANE_UPDATER_ENDPOINT", "http://127.0.0.1:" + std::to_string(feed->port()) + "/latest.json");
    EXPECT_EQ(failure_kind(u->run_update_check(false)), UpdateError::Network);
    EXPECT_EQ(feed->request_count(), before) << "nothing is sent to a plain-http endpoint";
}

TEST_F(UpdateCheck, DisabledOrBusyUpdaterRefusesAndChangesNothing) {
    auto disabled = make_updater(Json{{"pubkey", ""}, {"endpoints", {"https://x"}}});
    EXPECT_EQ(failure_kind(disabled->run_update_check(false)), UpdateError::Unavailable);
    EXPECT_EQ(state_of(*disabled)["enabled"], false);

    auto u = make_updater();
    exit_started = true;
    EXPECT_EQ(failure_kind(u->run_update_check(false)), UpdateError::Busy);
    EXPECT_EQ(feed->request_count(), 0u);
}

// The running program's own failure (its executable unknown) is told apart from the feed's by
// its kind, before anything is sent.
TEST_F(UpdateCheck, AnUnknownExecutableIsNotInstalledAndSendsNothing) {
    auto s = services(settings());
    s.current_exe.clear();
    auto u = Updater::create(std::move(s));
    u->enable();
    u->windows_updater_init();
    EXPECT_EQ(failure_kind(u->run_update_check(false)), UpdateError::NotInstalled);
    EXPECT_EQ(state_of(*u)["error"], "not_installed");
    EXPECT_EQ(feed->request_count(), 0u);
}

TEST_F(UpdateCheck, AnUntrustedServerCertificateIsANetworkFailure) {
    auto stranger = merivane::testing::HttpServer::https();
    env::set("SSL_CERT_FILE", stranger->ca_file());
    serve_release("9.9.9", "unused", "sig");
    auto u = make_updater();
    EXPECT_EQ(failure_kind(u->run_update_check(false)), UpdateError::Network);
}

} // namespace
} // namespace merivane::updater::testing
