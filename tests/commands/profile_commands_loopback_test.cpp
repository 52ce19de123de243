// The database-backed profile commands over the loopback transport: the row changes first, and
// only then does the browser (a recording stand-in of its port) close tabs and delete data.
#include <gtest/gtest.h>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/test_support.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/unconfigured_auth.hpp"
#include "plugins/db/commands/execute_mutation_command.hpp"
#include "plugins/db/commands/profile_commands.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "plugins/db/db_test_server.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "testing/event_registry.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {
namespace {

using framework::testing::WsClient;
using types::events::CloseBrowserTabResult;

// What the browser's port was asked, in order, with the profile rows that existed at that moment.
struct BrowserCalls {
    // Guards `lines`, which the port's callbacks append to and the tests read.
    std::mutex mutex;
    std::vector<std::string> lines;
    bool downloads = false;
};

// Runs the real commands and database worker on a test server, with only the browser replaced.
// SetUp builds from the registry outwards: application, database state, then the page, so no call
// can arrive before the states it needs are managed.
class ProfileCommandsLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the database state is created further down, and unset in TearDown only after
        // that state has shut down.
        env::set("APP_DATA_DIR", dir_.path().string());
        auto registry = std::make_shared<commands::CommandRegistry>();
        registry->add_state<auth::AuthState>();
        db::register_commands(*registry);
        // The callbacks hold their own share of the record, so it lives as long as any of them
        // does.
        auto calls = calls_;
        register_profile_commands(
            *registry,
            commands::PortRef<commands::ports::BrowserContextTabs>::of(
                {.close_context_tabs = [calls](const std::string& id) {
                     std::lock_guard lock(calls->mutex);
                     calls->lines.push_back("close " + id);
                     return std::vector<CloseBrowserTabResult>{};
                 },
                 .switch_context_profile = [calls](const std::string& context, const std::string& profile) {
                     std::lock_guard lock(calls->mutex);
                     calls->lines.push_back("switch " + context + " " + profile);
                     // One result, so that the switch test can tell the port's list from an empty
                     // one in the reply.
                     return std::vector<CloseBrowserTabResult>{{.id = "t1", .status = types::events::CloseBrowserTabStatus::Missing}};
                 },
                 .remove_profile_tabs_and_data = [this, calls](const std::string& profile) {
                     // Asks the database from inside the browser call, which is what makes the
                     // order visible: the count is 1 if the row is still live at this moment and 0
                     // if its deletion came first.
                     const auto left = sql("SELECT count(*)::int8 AS n FROM cef_profile WHERE id = $1::uuid AND deleted = false",
                                           {profile})[0]["n"].get<std::int64_t>();
                     // Locked only after the query, so the mutex is not held while waiting for the
                     // database worker.
                     std::lock_guard lock(calls->mutex);
                     calls->lines.push_back("remove " + profile + " rows=" + std::to_string(left));
                 }}),
            commands::PortRef<commands::ports::BrowserServices>::of(
                {.downloads_active = [] { return false; },
                 .downloads_active_for_context = [](std::string_view) { return false; },
                 .downloads_active_for_profile = [calls](std::string_view) { return calls->downloads; }}));
        framework::Builder builder;
        builder.manage(registry);
        builder.invoke_handler(commands::command_dispatcher(registry));
        running_ = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
        ASSERT_TRUE(running_);
        auto app = running_->handle();
        merivane::testing::mount_event_registry(app);
        app.manage(auth::testing::unconfigured_auth_state(app));
        app.manage(std::make_shared<EmbeddingDebounceState>());
        DbStateConfig config;
        // The worker's configuration needs the running application's handle, so the state cannot
        // be created before the application has started.
        config.worker.app = app;
        config.worker.start_engine = test::shared_server_host_for;
        state_ = std::make_shared<DbState>(db_state_init(std::move(config)));
        app.manage(state_);
        const std::string url = *app.page_url("main");
        page_ = MUST(WsClient::connect(app.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6)));
    }
    void TearDown() override {
        // SetUp can stop at its ASSERT before the state exists, and TearDown still runs then.
        if (state_) db_state_shutdown(*state_);
        env::unset("APP_DATA_DIR");
    }

    Json call(const std::string& command, const Json& args) {
        const auto id = ++next_id_;
        MUST(page_->send(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
        // The socket carries events as well as replies, so messages are read until one has this
        // call's id. Ids start at 1, so a message without an id, counted as 0, never matches. The
        // 30 seconds apply to each read, not to the whole wait.
        for (;;) {
            auto message = Json::parse(MUST(page_->read(std::chrono::seconds(30))));
            if (!message.contains("event") && message.value("id", 0ull) == id) return message;
        }
    }
    // Runs a statement on the command's own worker and waits for its rows, which is why the
    // closure may capture the arguments by reference. The inserts and updates of the tests also go
    // through here under the readonly_query kind.
    Rows sql(std::string statement, std::vector<Json> params = {}) {
        auto sender = MUST(db_state_worker_sender(*state_));
        return MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                         [&](DbWorkerSession& s) { return s.executor().db_query(statement, params); }));
    }
    // The id is cast to text so that it can go straight into command arguments and `$1::uuid`
    // parameters.
    std::string profile(const std::string& name) {
        return sql("INSERT INTO cef_profile (name) VALUES ($1) RETURNING id::text AS id", {name})[0]["id"];
    }
    std::string context(const std::string& profile_id) {
        return sql("INSERT INTO context (title, color, cef_profile_id) VALUES ('Work', '#112233', $1::uuid) "
                   "RETURNING id::text AS id",
                   {profile_id})[0]["id"];
    }
    // Returns a copy, so the caller can compare it after the lock is gone.
    std::vector<std::string> browser_calls() {
        std::lock_guard lock(calls_->mutex);
        return calls_->lines;
    }

    test::TempDir dir_;
    std::shared_ptr<BrowserCalls> calls_ = std::make_shared<BrowserCalls>();
    std::unique_ptr<framework::testing::RunningApp> running_;
    std::shared_ptr<DbState> state_;
    std::unique_ptr<WsClient> page_;
    std::uint64_t next_id_ = 0;
};

TEST_F(ProfileCommandsLoopback, RemovalRefusalsComeBeforeAnyChange) {
    const auto kept = profile("Kept");
    // Two spaces count as empty. The argument is called profileId, but the message speaks of
    // cefProfileId.
    EXPECT_EQ(call("db_remove_cef_profile_with_cleanup", {{"profileId", "  "}})["err"], "cefProfileId must not be empty");
    calls_->downloads = true;
    EXPECT_EQ(call("db_remove_cef_profile_with_cleanup", {{"profileId", kept}})["err"], "cef_profile.active_downloads");
    // Cleared so that the next refusal comes from the malformed id and not from the downloads.
    calls_->downloads = false;
    auto bad = call("db_remove_cef_profile_with_cleanup", {{"profileId", "not-a-uuid"}});
    EXPECT_TRUE(bad["err"].is_string()) << bad.dump();
    EXPECT_TRUE(browser_calls().empty());
    // After three refusals the row must still be live, just as the browser must not have been
    // asked for anything.
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM cef_profile WHERE id = $1::uuid AND deleted = false", {kept})[0]["n"], 1);
}

TEST_F(ProfileCommandsLoopback, RemovalDeletesTheRowBeforeTheBrowserCleansUp) {
    const auto gone = profile("Gone");
    auto reply = call("db_remove_cef_profile_with_cleanup", {{"profileId", gone}});
    EXPECT_EQ(reply["ok"], nullptr) << reply.dump();
    // The browser was called once and saw no live row. Had it been called before the deletion, the
    // line would end in "rows=1".
    EXPECT_EQ(browser_calls(), std::vector<std::string>{"remove " + gone + " rows=0"});
}

TEST_F(ProfileCommandsLoopback, ProfileSwitchChangesTheRowThenClosesTabs) {
    const auto first = profile("First");
    const auto second = profile("Second");
    const auto ctx = context(first);
    auto switched = call("switch_context_cef_profile", {{"contextId", ctx}, {"cefProfileId", second}});
    ASSERT_TRUE(switched["ok"].is_array()) << switched.dump();
    EXPECT_EQ(switched["ok"].size(), 1u);
    EXPECT_EQ(browser_calls(), std::vector<std::string>{"switch " + ctx + " " + second});
    EXPECT_EQ(sql("SELECT cef_profile_id::text AS p FROM context WHERE id = $1::uuid", {ctx})[0]["p"], second);

    // A refused switch (the active context) closes nothing.
    sql("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {ctx});
    auto refused = call("switch_context_cef_profile", {{"contextId", ctx}, {"cefProfileId", first}});
    EXPECT_EQ(refused["err"], "cef_profile.context_active") << refused.dump();
    // Still the one call of the first switch.
    EXPECT_EQ(browser_calls().size(), 1u);
}

} // namespace
} // namespace merivane::db
