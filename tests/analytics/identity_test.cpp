/*
 * Checks three things: how the installation id is resolved from a data folder, how the collector
 * settings come out of the environment, and how analytics starts inside a running application. The
 * id tests give the resolver a folder of their own and compare the stored file with what came
 * back. The start-up tests set the variables, call analytics_init, then change the consent and
 * look at what a local collector received. Environment variables belong to the whole process, so
 * the fixtures that set them also remove them in TearDown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analytics/analytics.hpp"
#include "analytics/config.hpp"
#include "analytics/identity.hpp"
#include "collector_peer.hpp"
#include "framework/test_support.hpp"
#include "support/env.hpp"
#include "support/random.hpp"
#include "testing/log_capture.hpp"

namespace merivane::analytics {
namespace {

namespace fs = std::filesystem;

// A temporary local data folder per test.
class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps tests that run at the same time out of each other's folder. The
        // analytics subfolder is not made here, so a test can tell whether the code under test
        // created it.
        root = fs::temp_directory_path() / ("mv-analytics-" + random::hex_token(6));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path file() const { return root / "analytics" / "installation.json"; }
    void write(const std::string& text) {
        fs::create_directories(root / "analytics");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the resolver opens the file. Binary mode keeps line ends as given, which the byte
        // comparisons depend on.
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Checks the length first so that the fixed indexes stay inside the string. Index 14 is the
    // version digit. Letters must be lower case; the variant digit at index 19 is not looked at.
    static bool is_uuid_v4(const std::string& id) {
        return id.size() == 36 && id[8] == '-' && id[13] == '-' && id[14] == '4' && id[18] == '-' && id[23] == '-' &&
               id.find_first_not_of("0123456789abcdef-") == std::string::npos;
    }

    fs::path root;
};

TEST_F(Identity, AStoredIdIsTrimmedAndTheFileLeftAsItIs) {
    // The outer spaces, the second member and the final newline would not survive a rewrite, so
    // comparing the bytes afterwards shows that the file was only read.
    const std::string text = "  {\"installation_id\": \"  my-install-id \", \"other\": [1]}\n";
    write(text);
    auto [id, is_new] = analytics_resolve_distinct_id(root);
    EXPECT_EQ(id, "my-install-id");
    EXPECT_FALSE(is_new);
    EXPECT_EQ(read(), text);
    // The array form holds the id alone.
    write(R"(["from-array"])");
    EXPECT_EQ(analytics_resolve_distinct_id(root), (std::pair<std::string, bool>{"from-array", false}));
}

TEST_F(Identity, AnUnusableFileIsReplacedWithANewId) {
    // In order: an id that is blank once trimmed, an id of the wrong type, text that is not JSON,
    // an object with text after it, a repeated key, a missing key and an empty file. The fourth
    // and fifth must not yield "a" or "b".
    for (std::string text : {R"({"installation_id": "   "})", R"({"installation_id": 5})", "not json",
                             R"({"installation_id": "a"} trailing)", R"({"installation_id": "a", "installation_id": "b"})",
                             R"({})", ""}) {
        write(text);
        auto [id, is_new] = analytics_resolve_distinct_id(root);
        EXPECT_TRUE(is_new) << text;
        EXPECT_TRUE(is_uuid_v4(id)) << id;
        // Pins the stored layout: two spaces of indentation and no newline at the end. The next
        // call then has to read that same text back and report the id as not new.
        EXPECT_EQ(read(), "{\n  \"installation_id\": \"" + id + "\"\n}") << text;
        EXPECT_EQ(analytics_resolve_distinct_id(root), (std::pair<std::string, bool>{id, false}));
    }
}

TEST_F(Identity, AMissingFolderIsCreated) {
    auto [id, is_new] = analytics_resolve_distinct_id(root / "deeper");
    EXPECT_TRUE(is_new);
    EXPECT_TRUE(fs::exists(root / "deeper" / "analytics" / "installation.json"));
    EXPECT_EQ(analytics_resolve_distinct_id(root / "deeper").first, id);
}

TEST_F(Identity, FailuresGiveAnIdForThisRunAndSayWhy) {
    merivane::testing::LogCapture log;
    // The folder comes in as a Result, so a failed lookup can be handed over as it is; the
    // resolver answers it with a random id instead of an error.
    auto [ephemeral, is_new] = analytics_resolve_distinct_id(Result<fs::path>(fail("no folder")));
    EXPECT_TRUE(is_new);
    EXPECT_TRUE(is_uuid_v4(ephemeral));
    EXPECT_TRUE(log.contains("warning [analytics] app_local_data_dir unavailable; using ephemeral distinct_id"));

    // A file stands where the folder should be: nothing can be stored, whoever runs the test.
    std::ofstream(root / "analytics") << "not a folder";
    auto [unstored, also_new] = analytics_resolve_distinct_id(root);
    EXPECT_TRUE(also_new);
    EXPECT_TRUE(log.contains("warning [analytics] failed to persist distinct_id: "));
    // Nothing reached the disk, so a second call has to make another id. Equal ids would mean the
    // first one had been kept somewhere else.
    EXPECT_NE(analytics_resolve_distinct_id(root).first, unstored);
}

TEST(Configuration, ValuesFallBackTrimAndBlankMeansMissing) {
    // Unset and blank differ: an unset variable takes the built-in value, while a blank one gives
    // nothing even though a built-in value exists. Setting a variable to spaces therefore switches
    // the setting off.
    EXPECT_EQ(env_value_or_default(std::nullopt, "built-in"), "built-in");
    // The character at the end is a Unicode em space, so trimming has to know more than the ASCII
    // blanks.
    EXPECT_EQ(env_value_or_default(" \tkey\u2003", "built-in"), "key");
    EXPECT_EQ(env_value_or_default("   ", "built-in"), std::nullopt);
    EXPECT_EQ(env_value_or_default("", "built-in"), std::nullopt);
    EXPECT_EQ(env_value_or_default(std::nullopt, std::nullopt), std::nullopt);
}

// Sets the two variables for one test and removes them afterwards.
class Configured : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so one test's values cannot reach the next test in the
    // same process.
    void TearDown() override {
        env::unset("MERIVANE_POSTHOG_PROJECT_KEY");
        env::unset("MERIVANE_POSTHOG_HOST");
    }
};

TEST_F(Configured, TheHostLosesItsTrailingSlashesAndANonUtf8VariableCountsAsUnset) {
    env::set("MERIVANE_POSTHOG_PROJECT_KEY", " phc_key ");
    env::set("MERIVANE_POSTHOG_HOST", "http://collector.test///");
    auto options = analytics_collector_options();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->api_key, "phc_key");
    EXPECT_EQ(options->host, "http://collector.test");
    EXPECT_EQ(options->request_timeout, std::chrono::milliseconds(3000));
    EXPECT_EQ(options->shutdown_timeout, std::chrono::milliseconds(2000));

    env::set("MERIVANE_POSTHOG_HOST", "///");
    // The value was not blank, so it counts as configured and the options exist, although
    // stripping its slashes leaves an empty host.
    EXPECT_EQ(analytics_collector_options()->host, "");
    // The built-in host of this build is empty, so an unusable variable leaves analytics off.
    env::set("MERIVANE_POSTHOG_HOST", "http://collector.test/\xff");
    EXPECT_FALSE(analytics_collector_options().has_value());
}

// Start-up with a running application, a local collector and a temporary data folder.
class Startup : public Configured {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("mv-analytics-" + random::hex_token(6));
        fs::create_directories(root);
        app = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
        ASSERT_TRUE(app);
    }
    // The client stops first, then the application goes, then the folder. Both checks are needed:
    // app is null if SetUp failed, and the client is null if a test ended before analytics_init. A
    // test may have shut the client down already, so a second shutdown has to be harmless.
    void TearDown() override {
        if (app)
            if (auto client = app->handle().state<AnalyticsClient>()) client->shutdown();
        app.reset();
        fs::remove_all(root);
        Configured::TearDown();
    }
    // The callbacks reach the fixture through this, and TearDown destroys the application while
    // the fixture's members still exist.
    AnalyticsEnvironment environment() {
        return {.local_data_folder = [this]() -> Result<fs::path> { return root; },
                .auth_session = [] { return std::optional<Json>(); },
                .on_distinct_id = [this](const std::string& id) { reporter_user = id; }};
    }
    std::shared_ptr<AnalyticsClient> client() { return app->handle().state<AnalyticsClient>(); }

    fs::path root;
    std::string reporter_user;
    testing::CollectorPeer collector;
    std::unique_ptr<framework::testing::RunningApp> app;
};

TEST_F(Startup, ABlankKeyDisablesAnalyticsAndWritesNoFile) {
    merivane::testing::LogCapture log;
    env::set("MERIVANE_POSTHOG_PROJECT_KEY", "  ");
    // The host is usable, so the blank key alone is what turns analytics off.
    env::set("MERIVANE_POSTHOG_HOST", collector.host());
    analytics_init(app->handle(), environment());
    EXPECT_TRUE(log.contains("info [analytics] disabled: PostHog project key or host is not configured"));
    // A disabled client is still placed in the application's state, so callers find an object with
    // empty ids and not a null pointer.
    ASSERT_TRUE(client());
    EXPECT_FALSE(client()->enabled());
    EXPECT_EQ(client()->distinct_id(), "");
    EXPECT_EQ(client()->session_id(), "");
    EXPECT_FALSE(fs::exists(root / "analytics"));
    EXPECT_EQ(reporter_user, "");
    EXPECT_FALSE(analytics_set_statistics_consent(nullptr, StatisticsConsent::Denied));
    auto handle = app->handle();
    // The consent is recorded even with analytics disabled, and granting it queues nothing.
    EXPECT_TRUE(analytics_set_statistics_consent(&handle, StatisticsConsent::Granted));
    EXPECT_EQ(client()->pending_count(), 0u);
}

TEST_F(Startup, LaunchIsCapturedAndSentOnceConsentIsGranted) {
    merivane::testing::LogCapture log;
    env::set("MERIVANE_POSTHOG_PROJECT_KEY", "phc_secret_key_value");
    // The extra slash has to be stripped for the host to match the collector's.
    env::set("MERIVANE_POSTHOG_HOST", collector.host() + "/");
    analytics_init(app->handle(), environment());
    ASSERT_TRUE(client() && client()->enabled());
    EXPECT_EQ(reporter_user, client()->distinct_id());
    // The launch event waits in the queue while the consent is unknown; granting it below lets the
    // event go.
    EXPECT_EQ(client()->pending_count(), 1u);
    EXPECT_FALSE(log.contains("phc_secret_key_value"));

    auto handle = app->handle();
    EXPECT_TRUE(analytics_set_statistics_consent(&handle, StatisticsConsent::Granted));
    EXPECT_TRUE(crash_dump_upload_allowed(handle));
    EXPECT_FALSE(analytics_set_statistics_consent(&handle, StatisticsConsent::Granted)) << "no change";
    ASSERT_TRUE(collector.wait_for_events(1));
    auto launched = collector.events().at(0);
    EXPECT_EQ(launched["event"], "app_launched");
    EXPECT_EQ(launched["properties"]["app_is_first_launch"], true);
    EXPECT_EQ(launched["distinct_id"], client()->distinct_id());
    EXPECT_EQ(launched["properties"]["analytics_session_id"], client()->session_id());

    // The state does change here, yet the result is false: what it reports is a new grant, not
    // just any change.
    EXPECT_FALSE(analytics_set_statistics_consent(&handle, StatisticsConsent::Denied));
    EXPECT_FALSE(crash_dump_upload_allowed(handle));
}

TEST_F(Startup, OnlyAChangeOfAKnownSignInStateIsCaptured) {
    env::set("MERIVANE_POSTHOG_PROJECT_KEY", "phc_key");
    env::set("MERIVANE_POSTHOG_HOST", collector.host());
    analytics_init(app->handle(), environment());
    auto handle = app->handle();
    // Four reports give two events: the first only sets the state and the second repeats it. With
    // the launch event that makes the three awaited below.
    analytics_set_app_signed_in(handle, true);   // first report: sets the state only
    analytics_set_app_signed_in(handle, true);   // unchanged
    analytics_set_app_signed_in(handle, false);  // signed out
    analytics_set_app_signed_in(handle, true);   // signed in again
    analytics_set_statistics_consent(&handle, StatisticsConsent::Granted);
    ASSERT_TRUE(collector.wait_for_events(3));
    // Stops the client before the whole list is compared, so that it is not still sending
    // meanwhile.
    client()->shutdown();
    EXPECT_EQ(collector.event_names(), (std::vector<std::string>{"app_launched", "app_signed_out", "app_signed_in"}));
}

// The consent is each application's: granted in one, the other's stays unknown and still queues.
TEST_F(Startup, TwoApplicationsKeepTheirOwnConsent) {
    env::set("MERIVANE_POSTHOG_PROJECT_KEY", "phc_key");
    env::set("MERIVANE_POSTHOG_HOST", collector.host());
    auto other = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
    ASSERT_TRUE(other);
    analytics_init(app->handle(), environment());
    analytics_init(other->handle(), environment());
    auto handle = app->handle();
    auto other_handle = other->handle();
    EXPECT_TRUE(analytics_set_statistics_consent(&handle, StatisticsConsent::Granted));
    EXPECT_TRUE(crash_dump_upload_allowed(handle));
    EXPECT_FALSE(crash_dump_upload_allowed(other_handle));
    EXPECT_EQ(statistics_consent_of(other_handle)->state(), StatisticsConsent::Unknown);
    ASSERT_TRUE(collector.wait_for_events(1));
    EXPECT_EQ(other_handle.state<AnalyticsClient>()->pending_count(), 1u);
    // TearDown looks after the fixture's application only, so this client is stopped by hand.
    other_handle.state<AnalyticsClient>()->shutdown();
}

TEST_F(Startup, EventsPendingAtExitAreNeverSent) {
    env::set("MERIVANE_POSTHOG_PROJECT_KEY", "phc_key");
    env::set("MERIVANE_POSTHOG_HOST", collector.host());
    analytics_init(app->handle(), environment());
    analytics_capture(app->handle(), AppSignedIn{});
    shutdown_analytics(app->handle());
    // The launch and the sign-in make two. The consent was never given, so shutting down must
    // leave them queued and not flush them.
    EXPECT_EQ(client()->pending_count(), 2u);
    EXPECT_EQ(collector.requests().size(), 0u);
}

} // namespace
} // namespace merivane::analytics
