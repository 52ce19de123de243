// The write path's commands over the loopback transport, as a page of the "main" window calls
// them: replies, rejection texts as JSON strings, and the change events that precede a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/runtime.hpp"
#include "framework/test_support.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/unconfigured_auth.hpp"
#include "plugins/db/commands/execute_mutation_command.hpp"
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

using types::args::ExecuteMutationInput;
using framework::testing::WsClient;

// Stands in for the handlers of the two mutations these checks write with: the note as given,
// the context soft-deleted. Every other mutation goes to the product's dispatch.
Result<> seam_handler(DbSqlExecutor& tx, const MutationRequest& request) {
    if (const auto* input = std::get_if<ExecuteMutationInput>(&request)) {
        if (input->index() == ExecuteMutationInput::CanvasNoteCreate) {
            const auto& a = std::get<ExecuteMutationInput::CanvasNoteCreate>(*input);
            return tx.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content, color) "
                                 "VALUES ($1::uuid, $2::uuid, $3, $4, $5, '#AABBCC')",
                                 {a.id, a.context_id, a.position_x, a.position_y, a.content.value_or("")});
        }
        if (input->index() == ExecuteMutationInput::ContextRemove)
            return tx.db_execute("UPDATE context SET deleted = true WHERE id = $1::uuid",
                                 {std::get<ExecuteMutationInput::ContextRemove>(*input).id});
    }
    return execute_mutation_dispatch(tx, request);
}

class WritePathLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        env::set("APP_DATA_DIR", dir_.path().string());
        auto registry = std::make_shared<commands::CommandRegistry>();
        registry->add_state<auth::AuthState>();
        db::register_commands(*registry);
        db::register_execute_mutation(
            *registry, commands::PortRef<commands::ports::SessionUser>::of(
                           {.user_id = [](const framework::AppHandle& app) -> std::optional<std::string> {
                               return app.state<auth::AuthState>()->with_fields(
                                   [](const auth::AuthFields& fields) { return fields.user_id; });
                           },
                            .session = [](const framework::AppHandle&) -> std::optional<Json> { return std::nullopt; }}));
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
        config.worker.app = app;
        config.worker.start_engine = test::shared_server_host_for;
        config.worker.mutation_handler = seam_handler;
        state_ = std::make_shared<DbState>(db_state_init(std::move(config)));
        app.manage(state_);

        const std::string url = *app.page_url("main");
        page_ = MUST(WsClient::connect(app.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6)));
    }
    void TearDown() override {
        if (state_) db_state_shutdown(*state_);
        env::unset("APP_DATA_DIR");
    }

    // Sends one call and reads up to its reply; the events read on the way are kept in `events_`,
    // and every message's text as it arrived in `texts_`.
    Json call(const std::string& command, const Json& args) {
        const auto id = ++next_id_;
        MUST(page_->send(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
        for (;;) {
            texts_.push_back(MUST(page_->read(std::chrono::seconds(30))));
            auto message = Json::parse(texts_.back());
            if (message.contains("event")) {
                events_.push_back(std::move(message));
                continue;
            }
            if (message.value("id", 0ull) == id) return message;
        }
    }
    Rows sql(std::string statement, std::vector<Json> params = {}) {
        auto sender = MUST(db_state_worker_sender(*state_));
        return MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                         [&](DbWorkerSession& s) { return s.executor().db_query(statement, params); }));
    }
    std::string context(const Json& owner = nullptr) {
        auto profile = sql("INSERT INTO cef_profile (name, user_id) VALUES ('P', $1::uuid) RETURNING id::text AS id", {owner});
        return sql("INSERT INTO context (title, color, cef_profile_id, user_id) VALUES ('Work', '#112233', $1::uuid, $2::uuid) "
                   "RETURNING id::text AS id",
                   {profile[0]["id"], owner})[0]["id"];
    }

    test::TempDir dir_;
    std::unique_ptr<framework::testing::RunningApp> running_;
    std::shared_ptr<DbState> state_;
    std::unique_ptr<WsClient> page_;
    std::uint64_t next_id_ = 0;
    std::vector<Json> events_;
    std::vector<std::string> texts_;
};

TEST_F(WritePathLoopback, CommittedNoteReachesThePageBeforeItsReplyAsTheSubscriptionRow) {
    const auto ctx = context();
    const std::string note = "00000000-0000-4000-8000-00000000a0a0";
    auto reply = call("db_execute_mutation",
                      {{"input",
                        {{"name", "canvasNote.create"},
                         {"args",
                          {{"id", note}, {"contextId", ctx}, {"positionX", 0.5}, {"positionY", 0.25}, {"scale", 1},
                           {"color", "#AABBCC"}, {"content", "a\nb"}}}}}});
    EXPECT_EQ(reply, (Json{{"id", next_id_}, {"ok", nullptr}}));
    ASSERT_EQ(events_.size(), 1u) << "exactly one changes event, before the reply";
    EXPECT_EQ(events_[0]["event"], "db-pool-changes-event");
    const auto& set = events_[0]["payload"]["sets"][0];
    EXPECT_EQ(set["name"], "pool.canvasNote.byContext");
    EXPECT_EQ(set["contextId"], ctx);
    Json change = set["changes"][0];
    EXPECT_EQ(change["__op__"], "INSERT");
    EXPECT_EQ(change["__source__"], "local");
    EXPECT_EQ(change["content"], "a\nb");

    auto subscribed = call("db_subscribe_pool_changes", {{"input", {{"name", "pool.canvasNote.byContext"}, {"contextId", ctx}}}});
    ASSERT_TRUE(subscribed.contains("ok")) << subscribed.dump();
    ASSERT_EQ(subscribed["ok"]["initialChanges"].size(), 1u);
    change.erase("__source__");
    EXPECT_EQ(subscribed["ok"]["initialChanges"][0], change);
}

// A row as the page receives it, byte for byte, in the change event and in the subscription reply:
// keys in byte order at every depth, a whole number with the fraction ".0" as before, and an
// integer beyond 2^53 (a chat id) exact rather than rounded to a double.
TEST_F(WritePathLoopback, ChatRowKeepsItsBytesInTheChangeEventAndTheSubscriptionReply) {
    const std::string chat = "00000000-0000-4000-8000-00000000c4a7";
    const Json data = Json::parse(R"({"title":"Chat","peer":{"id":9007199254740993,"z":null,"ids":[1,-9007199254740995,2.5],"a":true}})");
    auto reply = call("db_execute_mutation",
                      {{"input",
                        {{"name", "messenger.saveChat"},
                         {"args", {{"id", chat}, {"messenger", "Telegram"}, {"authId", "auth-1"}, {"chatId", "42"}, {"data", data}}}}}});
    ASSERT_EQ(reply, (Json{{"id", next_id_}, {"ok", nullptr}})) << reply.dump();
    ASSERT_EQ(events_.size(), 1u);
    const auto stored = sql("SELECT messenger::text AS messenger, to_jsonb(updated_at) #>> '{}' AS updated_at FROM messenger_chat "
                            "WHERE id = $1::uuid",
                            {chat});
    ASSERT_EQ(stored.size(), 1u);
    const std::string columns = R"("auth_id":"auth-1","chat_id":"42",)"
                                R"("data":{"peer":{"a":true,"id":9007199254740993,"ids":[1.0,-9007199254740995,2.5],"z":null},"title":"Chat"},)"
                                R"("id":")" + chat + R"(","messenger":")" + stored[0]["messenger"].get<std::string>() +
                                R"(","updated_at":")" + stored[0]["updated_at"].get<std::string>() + R"(")";
    EXPECT_EQ(texts_.at(texts_.size() - 2),
              R"({"event":"db-pool-changes-event","payload":{"sets":[{"name":"pool.messengerChat","contextId":null,)"
              R"("changes":[{"__op__":"INSERT","__source__":"local",)" + columns + "}]}]}}");

    call("db_subscribe_pool_changes", {{"input", {{"name", "pool.messengerChat"}}}});
    EXPECT_EQ(texts_.back(), R"({"id":)" + std::to_string(next_id_) + R"(,"ok":{"initialChanges":[{"__op__":"INSERT",)" +
                                 columns + "}]}}");
}

// The two workspace queries answer with their records as their descriptors write them.
TEST_F(WritePathLoopback, SortPreferencesAndSearchHistoryAnswerWithTheirRecordsKeys) {
    const auto ctx = context();
    auto upsert = call("db_execute_mutation", {{"input",
                                                {{"name", "fileBrowser.sortPreferenceUpsert"},
                                                 {"args", {{"folderKey", "os:/home"}, {"column", "modified"}, {"direction", "desc"}}}}}});
    ASSERT_EQ(upsert["ok"], nullptr) << upsert.dump();
    call("db_query_file_browser_sort_preferences", Json::object());
    EXPECT_EQ(texts_.back(), R"({"id":)" + std::to_string(next_id_) +
                                 R"(,"ok":[{"folderKey":"os:/home","column":"modified","direction":"desc"}]})");

    const std::string entry = "00000000-0000-4000-8000-00000000beef";
    auto record = call("db_execute_mutation",
                       {{"input", {{"name", "searchHistory.record"}, {"args", {{"id", entry}, {"contextId", ctx}, {"query", "notes"}}}}}});
    ASSERT_EQ(record["ok"], nullptr) << record.dump();
    auto history = call("db_query_last_search_history_entries", {{"contextId", ctx}});
    ASSERT_TRUE(history["ok"].is_array()) << history.dump();
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : history["ok"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "query", "createdAt"}));
    EXPECT_EQ(history["ok"][0]["query"], "notes");
    const std::string created = history["ok"][0]["createdAt"];
    EXPECT_EQ(created.find('T'), 10u) << created << ": the query's RFC 3339 text";
}

TEST_F(WritePathLoopback, RejectionsAreTheirFullTextAsAJsonString) {
    const auto foreign = context("00000000-0000-4000-8000-0000000000ff");
    const std::string unknown = "00000000-0000-4000-8000-000000000123";
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"db_remove_context_with_cef_cleanup", {{"contextId", " \t "}}, "contextId must not be empty"},
        {"db_remove_context_with_cef_cleanup", {{"contextId", unknown}}, "context " + unknown + " is missing or unavailable"},
        {"db_remove_context_with_cef_cleanup", {{"contextId", foreign}}, "context " + foreign + " is missing or unavailable"},
        {"db_subscribe_pool_changes", {{"input", {{"name", "pool.appState"}}}}, "unknown DB pool changes subscription: pool.appState"},
        {"db_subscribe_pool_snapshot", {{"input", {{"name", "pool.context"}}}}, "unknown DB pool snapshot subscription: pool.context"},
        {"db_subscribe_pool_changes", {{"input", {{"name", "pool.canvasApp.byContext"}, {"contextId", ""}}}},
         "contextId is required for scoped DB subscription"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        EXPECT_EQ(reply["err"], c.error) << c.command << " " << c.args.dump();
    }
    // The history of an unknown context is empty; an id that is not a UUID fails in the database.
    EXPECT_EQ(call("db_query_last_search_history_entries", {{"contextId", unknown}})["ok"], Json::array());
    auto history = call("db_query_last_search_history_entries", {{"contextId", "nope"}});
    ASSERT_TRUE(history["err"].is_string()) << history.dump();
    EXPECT_TRUE(history["err"].get<std::string>().starts_with("failed to query last search history entries: ")) << history.dump();
    auto cast = call("db_remove_context_with_cef_cleanup", {{"contextId", "nope"}});
    ASSERT_TRUE(cast["err"].is_string()) << cast.dump();
    EXPECT_NE(cast["err"].get<std::string>().find("uuid"), std::string::npos) << "the engine's cast error, not 'missing'";
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM context WHERE deleted = false")[0]["n"], 1);
}

TEST_F(WritePathLoopback, RemovingAContextAnswersNullAfterItsDeleteEvent) {
    const auto ctx = context();
    auto prefs = call("db_query_file_browser_sort_preferences", Json::object());
    EXPECT_EQ(prefs["ok"], Json::array());
    auto reply = call("db_remove_context_with_cef_cleanup", {{"contextId", ctx}});
    EXPECT_EQ(reply["ok"], nullptr) << reply.dump();
    ASSERT_EQ(events_.size(), 1u);
    const auto& set = events_[0]["payload"]["sets"][0];
    EXPECT_EQ(set["name"], "pool.context");
    EXPECT_TRUE(set["contextId"].is_null());
    EXPECT_EQ(set["changes"][0], (Json{{"__op__", "DELETE"}, {"__source__", "local"}, {"id", ctx}}));
    auto contexts = call("db_subscribe_pool_changes", {{"input", {{"name", "pool.context"}}}});
    EXPECT_EQ(contexts["ok"]["initialChanges"], Json::array());
}

// A page's write holds no blocking-pool thread: with every one of them taken it is still answered.
TEST_F(WritePathLoopback, WriteIsAnsweredWhileEveryBlockingPoolThreadIsTaken) {
    const auto ctx = context();
    auto& runtime = running_->handle().runtime();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<std::size_t> holding{0};
    for (std::size_t i = 0; i < framework::Runtime::max_blocking_workers; ++i)
        runtime.spawn_blocking([&] {
            ++holding;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
            --holding;
        });
    const auto let_go = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        while (holding.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    while (holding.load() != framework::Runtime::max_blocking_workers) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto id = ++next_id_;
    MUST(page_->send(Json{{"id", id},
                          {"cmd", "db_execute_mutation"},
                          {"args",
                           {{"input",
                             {{"name", "canvasNote.create"},
                              {"args",
                               {{"id", "00000000-0000-4000-8000-00000000b0b0"}, {"contextId", ctx}, {"positionX", 0.5},
                                {"positionY", 0.25}, {"scale", 1}, {"color", "#AABBCC"}, {"content", "held"}}}}}}}}
                         .dump()));
    std::optional<Json> reply;
    for (;;) {
        auto text = page_->read(std::chrono::seconds(10));
        if (!text) break;
        auto message = Json::parse(*text);
        if (message.value("id", 0ull) == id) {
            reply = std::move(message);
            break;
        }
    }
    let_go();
    ASSERT_TRUE(reply) << "no reply while the blocking pool was full";
    EXPECT_EQ(*reply, (Json{{"id", id}, {"ok", nullptr}}));
    EXPECT_EQ(sql("SELECT content FROM canvas_note WHERE id = '00000000-0000-4000-8000-00000000b0b0'")[0]["content"], "held");
}

} // namespace
} // namespace merivane::db
