// The messenger, web and agent kinds against the private database: which context a chat's
// notification goes to, and which chats give none.
#include <gtest/gtest.h>

#include <chrono>

#include "framework/test_support.hpp"
#include "plugins/db/db_test_server.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/worker/client.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/kinds/agent.hpp"
#include "plugins/notifications/kinds/cef.hpp"
#include "plugins/notifications/kinds/messenger.hpp"
#include "support/env.hpp"
#include "testing/event_registry.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::notifications {
namespace db_cases {

const std::string kUser = "00000000-0000-4000-8000-00000000aa01";
const std::string kStranger = "00000000-0000-4000-8000-00000000aa02";

class NotificationsDb : public ::testing::Test {
protected:
    void SetUp() override {
        env::set("APP_DATA_DIR", (dir_.path() / "data").string());
        running_ = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
        ASSERT_TRUE(running_);
        auto app = running_->handle();
        merivane::testing::mount_event_registry(app);
        db::DbStateConfig config;
        config.worker.app = app;
        config.worker.start_engine = db::test::shared_server_migrated_host_for; // opened without migrating
        db_ = std::make_shared<db::DbState>(db::db_state_init(std::move(config)));
        app.manage(db_);
        NotificationsEnvironment env;
        env.signed_in_user = [](const framework::AppHandle&) { return std::optional<std::string>(kUser); };
        env.readonly_query = [db = db_](const framework::AppHandle&, std::string sql, std::vector<Json> params) {
            return db::db_worker_readonly_query(*db, std::move(sql), std::move(params));
        };
        env.system_toasts_suppressed = [] { return true; };
        // No active context is known, the clock is the system's, no image is cached.
        env.active_context = [] { return ActiveContext{}; };
        env.now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        env.local_data_folder = []() -> Result<std::filesystem::path> { return fail("no local data folder"); };
        install_hub(app, std::move(env), nullptr);
        sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kUser});
    }
    void TearDown() override {
        if (db_) db::db_state_shutdown(*db_);
        db_.reset();
        running_.reset();
        env::unset("APP_DATA_DIR");
    }
    framework::AppHandle app() const { return running_->handle(); }

    std::vector<Json> sql(std::string statement, std::vector<Json> params) {
        auto sender = MUST(db::db_state_worker_sender(*db_));
        return MUST(db::db_worker_call<db::Rows>(sender, db::DbWorkerRequestKind::readonly_query, [&](db::DbWorkerSession& s) {
            return s.executor().db_query(statement, params);
        }));
    }
    std::string context(const std::string& id, const std::string& user) {
        auto profiles = sql("SELECT id::text AS id FROM cef_profile WHERE user_id = $1::uuid", {user});
        std::string profile = profiles.empty() ? sql("INSERT INTO cef_profile (name, is_default, user_id) VALUES ('Default', true, "
                                                     "$1::uuid) RETURNING id::text AS id",
                                                     {user})[0]["id"].get<std::string>()
                                               : profiles[0]["id"].get<std::string>();
        sql("INSERT INTO context (id, title, color, cef_profile_id, user_id) VALUES ($1::uuid, 'C', '#112233', $2::uuid, $3::uuid)",
            {id, profile, user});
        return id;
    }
    std::string chat(const std::string& id, const std::string& variant, const std::string& account, const std::string& chat_id,
                     const Json& data) {
        sql("INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data) VALUES ($1::uuid, $2::messenger_variant, $3, $4, $5::jsonb)",
            {id, variant, account, chat_id, data.dump()});
        return id;
    }
    void add(const std::string& context_id, const std::string& chat_ref, const std::string& variant = "Telegram") {
        sql("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
            "SELECT gen_random_uuid(), $1::uuid, mc.id, mc.messenger, mc.auth_id, mc.chat_id, 'T' FROM messenger_chat mc "
            "WHERE mc.id = $2::uuid",
            {context_id, chat_ref});
        (void)variant;
    }
    std::optional<std::string> target_context(const std::string& variant, const std::string& account, const std::string& chat_id) {
        auto target = messenger::resolve_messenger_target(app(), variant, account, chat_id);
        if (!target) return std::nullopt;
        return target->context_id;
    }

    merivane::testing::LogCapture log_;
    db::test::TempDir dir_;
    std::unique_ptr<framework::testing::RunningApp> running_;
    std::shared_ptr<db::DbState> db_;
};

const std::string kC1 = "00000000-0000-4000-8000-0000000000c1";
const std::string kC2 = "00000000-0000-4000-8000-0000000000c2";
const std::string kC3 = "00000000-0000-4000-8000-0000000000c3";
const std::string kChat = "00000000-0000-4000-8000-0000000000d1";

TEST_F(NotificationsDb, AMessengerChatGoesToTheActiveContextElseTheSmallest) {
    context(kC1, kUser);
    context(kC2, kUser);
    chat(kChat, "Telegram", "acc", "peer", Json{{"title", "Team"}, {"chatType", "group"}, {"dbKey", "stale"}});
    add(kC2, kChat);
    add(kC1, kChat);
    sql("INSERT INTO image_cache (id, kind, ref, url) VALUES (gen_random_uuid(), 'messenger-avatar', $1, 'data:image/png;base64,AA==')",
        {kChat});
    auto target = messenger::resolve_messenger_target(app(), "Telegram", "acc", "peer");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->context_id, kC1);
    EXPECT_EQ(target->chat_db_key, kChat);
    EXPECT_EQ(target->avatar_url, "data:image/png;base64,AA==");
    EXPECT_EQ(target->chat, (wire::JsonValue{{"title", "Team"}, {"chatType", "group"}, {"dbKey", kChat}}));
    sql("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {kC2});
    EXPECT_EQ(target_context("Telegram", "acc", "peer"), kC2);
    EXPECT_FALSE(target_context("Telegram", "other-account", "peer"));
    EXPECT_FALSE(target_context("External", "acc", "peer"));
}

TEST_F(NotificationsDb, DeletedOrForeignContextsGiveNoTarget) {
    context(kC1, kUser);
    context(kC3, kStranger);
    chat(kChat, "Telegram", "acc", "peer", Json{{"title", "T"}});
    add(kC1, kChat);
    add(kC3, kChat);
    ASSERT_EQ(target_context("Telegram", "acc", "peer"), kC1);
    sql("UPDATE context SET deleted = true WHERE id = $1::uuid", {kC1});
    EXPECT_FALSE(target_context("Telegram", "acc", "peer")) << "the stranger's context is not the user's";

    const std::string other = "00000000-0000-4000-8000-0000000000d2";
    context(kC2, kUser);
    chat(other, "Telegram", "acc", "gone", Json{{"title", "T"}});
    add(kC2, other);
    sql("UPDATE messenger_added_chat SET deleted = true WHERE chat_ref = $1::uuid", {other});
    EXPECT_FALSE(target_context("Telegram", "acc", "gone"));
}

TEST_F(NotificationsDb, TheWorkersPublishToTheChatsContext) {
    context(kC1, kUser);
    chat(kChat, "Telegram", "acc", "peer", Json{{"title", "Team"}});
    add(kC1, kChat);
    const std::string web = "00000000-0000-4000-8000-0000000000d3";
    chat(web, "External", "", "tab-5", Json{{"title", "Web app"}});
    add(kC1, web);
    messenger::enqueue_messenger_notification(
        app(), messenger::UpdateNotification{{"msg-1", "peer", "acc", messenger::MessengerNotificationKind::Message, 3,
                                              wire::JsonValue{{"displayBody", {{"text", "hello"}}}}}});
    cef::enqueue_cef_notification(app(), {.timestamp = 1, .tab = cef::WebTabMessenger{"tab-5"}, .notification_id = "n",
                                          .origin = "https://web.example", .address = "", .title = "New", .body = "b"});
    ASSERT_TRUE(merivane::testing::poll_until([&] { return list_notifications(app()).size() == 2; }));
    for (const auto& e : list_notifications(app())) {
        EXPECT_EQ(std::get<types::events::Audience::Context>(e.audience).context_id, kC1);
        const auto& chat_key = std::get<types::events::RouteTarget::Chat>(e.route->target).chat_key;
        EXPECT_EQ(chat_key, e.kind == types::events::NotificationKind::Cef ? web : kChat);
    }
}

TEST_F(NotificationsDb, AgentChatsOfTheUsersLiveContexts) {
    context(kC1, kUser);
    context(kC3, kStranger);
    sql("INSERT INTO llm_provider (id, name, endpoint) VALUES ('00000000-0000-4000-8000-0000000000e1'::uuid, 'P', 'https://p.example/v1')", {});
    sql("INSERT INTO ai_agent (id, provider_id, name) VALUES ('00000000-0000-4000-8000-0000000000e2'::uuid, "
        "'00000000-0000-4000-8000-0000000000e1'::uuid, 'Helper')",
        {});
    const std::string mine = "00000000-0000-4000-8000-0000000000e3";
    const std::string theirs = "00000000-0000-4000-8000-0000000000e4";
    sql("INSERT INTO ai_chat (id, context_id, agent_id, title) VALUES ($1::uuid, $2::uuid, '00000000-0000-4000-8000-0000000000e2'::uuid, 'Plans')",
        {mine, kC1});
    sql("INSERT INTO ai_chat (id, context_id, agent_id) VALUES ($1::uuid, $2::uuid, '00000000-0000-4000-8000-0000000000e2'::uuid)",
        {theirs, kC3});
    auto target = agent::resolve_agent_target(app(), mine);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->context_id, kC1);
    EXPECT_EQ(target->agent_id, "00000000-0000-4000-8000-0000000000e2");
    EXPECT_EQ(target->agent_name, "Helper");
    EXPECT_EQ(target->chat_title, "Plans");
    EXPECT_FALSE(agent::resolve_agent_target(app(), theirs));
    EXPECT_FALSE(agent::resolve_agent_target(app(), "not-a-uuid"));
    EXPECT_TRUE(log_.contains("[resolve] failed to resolve chat not-a-uuid: "));

    agent::publish_agent_reply(app(), mine, "All done.");
    auto list = list_notifications(app());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, types::events::NotificationKind::AgentReply);
    EXPECT_EQ(list[0].content.title, "Plans");
    sql("UPDATE context SET deleted = true WHERE id = $1::uuid", {kC1});
    EXPECT_FALSE(agent::resolve_agent_target(app(), mine));
}

} // namespace db_cases
} // namespace merivane::notifications
