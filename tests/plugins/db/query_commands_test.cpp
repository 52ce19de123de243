/*
 * Runs the query and removal commands by name through a started command application, over a
 * database that each case fills with its own SQL. The fixture ties three things together: the
 * worker database of the base class, one DbState shared between the test and the application, and
 * the application that dispatches the calls. Rows go in through exec() on the worker, commands go
 * in through call(), and both reach the same state, so a command sees what the case has just
 * inserted. Failures come back as JSON texts, and the state keeps the last of them.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/command_app.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "worker_fixture.hpp"

namespace merivane::db::test {
namespace {

using commands::testing::CommandApp;

// The run's shared server is started from the main thread before the first case: its parent-death
// signal follows the thread that spawned it, and a case whose worker thread started it would take
// it down for every later case when that thread ends.
class SharedServerFromMainThread : public ::testing::Environment {
public:
    void SetUp() override { shared_server(); }
};
// The initializer runs during static initialization, so the environment is registered before any
// case starts. GoogleTest takes ownership of the pointer and deletes it, so nothing here may free
// it.
[[maybe_unused]] ::testing::Environment* const kSharedServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedServerFromMainThread);

constexpr const char* kOwner = "00000000-0000-4000-8000-0000000000aa";
constexpr const char* kStranger = "00000000-0000-4000-8000-0000000000bb";

// The running command layer over a database state whose worker has a database of its own; rows
// are put in with SQL on the worker's connection.
class QueryCommandsTest : public WorkerTest {
protected:
    // The order matters: the base class provides config(), the state is built from it, and the
    // state is handed to the application only once that has started, before a case makes its first
    // call.
    void SetUp() override {
        WorkerTest::SetUp();
        state_ptr_ = std::make_shared<DbState>(db_state_init(config()));
        app_ = std::make_unique<CommandApp>([](commands::CommandRegistry& r) { register_commands(r); });
        ASSERT_TRUE(app_->started());
        app_->handle().manage(state_ptr_);
    }
    // Runs in the reverse order of SetUp: the application goes first so that no command can use
    // the state while it shuts down, and the base class comes last because the worker still needs
    // its database until then.
    void TearDown() override {
        app_.reset();
        db_state_shutdown(*state_ptr_);
        WorkerTest::TearDown();
    }

    // Sends the statement to the worker and waits for its rows. The closure owns the SQL and the
    // parameters because it runs on the worker's session. The inserts and updates of the cases
    // take this same path.
    Rows exec(std::string sql, std::vector<Json> params = {}) {
        auto sender = MUST(db_state_worker_sender(*state_ptr_));
        return MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                         [sql = std::move(sql), params = std::move(params)](DbWorkerSession& s) {
                                             return s.executor().db_query(sql, params);
                                         }));
    }
    // The statement must return at least one row with a text column called id, hence the "id::text
    // AS id" in every caller; an empty result would be indexed out of range.
    std::string id_of(std::string sql, std::vector<Json> params = {}) { return exec(std::move(sql), std::move(params))[0]["id"]; }
    std::string profile(const Json& user) {
        return id_of("INSERT INTO cef_profile (name, is_default, user_id) VALUES ('Default', true, $1::uuid) RETURNING id::text AS id",
                     {user});
    }
    std::string context(const std::string& title, const std::string& profile_id, const Json& user) {
        return id_of("INSERT INTO context (title, color, cef_profile_id, user_id) VALUES ($1, '#abcdef', $2::uuid, $3::uuid) "
                     "RETURNING id::text AS id",
                     {title, profile_id, user});
    }
    std::string app(const std::string& ctx, const std::string& name, const std::string& url = "https://x.example") {
        return id_of("INSERT INTO canvas_app (context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2, 0, 0, $3) "
                     "RETURNING id::text AS id",
                     {ctx, name, url});
    }
    std::string note(const std::string& ctx, const std::string& content) {
        return id_of("INSERT INTO canvas_note (context_id, position_x, position_y, content) VALUES ($1::uuid, 0, 0, $2) "
                     "RETURNING id::text AS id",
                     {ctx, content});
    }

    // An error reply fails the case but still returns a null Json, so the caller carries on to its
    // own checks. Searches whose result is ignored therefore still verify that the command
    // succeeded.
    Json search(const Json& input) {
        auto reply = app_->call("db_query_global_search", {{"input", input}});
        EXPECT_TRUE(reply.has_value()) << reply.error().dump();
        return reply ? *reply : Json();
    }

    std::shared_ptr<DbState> state_ptr_;
    std::unique_ptr<CommandApp> app_;
};

TEST_F(QueryCommandsTest, GlobalSearchThroughTheCommandLayer) {
    // Makes kOwner the signed-in user; the rows of kStranger inserted below must then stay out of
    // the results.
    exec("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kOwner});
    const auto mine = context("Проект Альфа", profile(kOwner), kOwner);
    const auto theirs = context("Alpha of a stranger", profile(kStranger), kStranger);
    note(theirs, "alpha hello world secret");
    const auto greeting = note(mine, "hello, world");
    const auto left = app(mine, "Alpha Docs");
    const auto right = app(mine, "Board");
    const auto lone = app(mine, "Alpha Mail");
    // Joins "Alpha Docs" and "Board" into one split, while "Alpha Mail" stays on its own.
    const auto pair = id_of("INSERT INTO canvas_split (context_id, position_x, position_y, left_app_id, right_app_id) "
                            "VALUES ($1::uuid, 0, 0, $2::uuid, $3::uuid) RETURNING id::text AS id",
                            {mine, left, right});
    exec("INSERT INTO search_query_history (id, context_id, query) VALUES (gen_random_uuid(), $1::uuid, 'alpha plan')", {mine});

    auto alfa = search({{"query", "АЛЬФА"}});
    ASSERT_EQ(alfa["contexts"].size(), 1u);
    EXPECT_EQ(alfa["contexts"][0]["id"], mine);
    // Offsets count characters, not UTF-8 bytes: the first word and the space take 7, and the
    // match takes 5, giving 7 to 12. In bytes the range would be 13 to 23. The query is upper
    // case, so case folding has to work beyond ASCII.
    EXPECT_EQ(alfa["contexts"][0]["ranges"], Json::parse(R"([{"start":7,"end":12}])"));

    auto hello = search({{"query", "hello world"}});
    ASSERT_EQ(hello["entityGroups"].size(), 1u);
    EXPECT_EQ(hello["entityGroups"][0]["entities"][0]["id"], greeting);
    // The note reads "hello, world", so the comma splits the match into one range per word. The
    // stranger's note contains the same words but adds no second group.
    EXPECT_EQ(hello["entityGroups"][0]["entities"][0]["ranges"].size(), 2u);

    auto alpha = search({{"query", "alpha"}, {"filters", {{"contextIds", {mine}}}}});
    std::vector<std::string> ids;
    for (const auto& g : alpha["entityGroups"])
        for (const auto& e : g["entities"]) ids.push_back(e["id"]);
    // The split is listed in place of its left app, which matches "alpha" but gets no entry of its
    // own, and it comes before the single app.
    EXPECT_EQ(ids, (std::vector<std::string>{pair, lone}));
    EXPECT_EQ(alpha["searchHistory"], Json::parse(R"(["alpha plan"])"));

    // The stranger's rows never appear, whatever the query names.
    for (const Json& input : {Json{{"query", "alpha"}}, Json{{"query", "secret"}},
                              Json{{"query", "alpha"}, {"filters", {{"contextIds", {theirs}}}}}}) {
        // The whole reply is searched as text, so a leak in any section would show. The third
        // input names the stranger's context in the filter, which must not widen what the owner
        // can see.
        const std::string text = search(input).dump();
        EXPECT_FALSE(text.contains(theirs)) << input.dump();
        EXPECT_FALSE(text.contains("secret")) << input.dump();
    }

    // Row counts taken before and after show that a query with SQL in it is handled as plain text.
    // The second search does the same for the LIKE wildcards and the backslash.
    const auto before = exec("SELECT (SELECT count(*) FROM context) AS c, (SELECT count(*) FROM canvas_note) AS n")[0];
    search({{"query", "'); DELETE FROM canvas_note; --"}});
    search({{"query", "50%_off\\x"}});
    EXPECT_EQ(exec("SELECT (SELECT count(*) FROM context) AS c, (SELECT count(*) FROM canvas_note) AS n")[0], before);
}

TEST_F(QueryCommandsTest, FailuresAreTextsAndStayAsTheLastError) {
    const auto ctx = context("Work", id_of("SELECT id::text AS id FROM cef_profile WHERE is_default AND user_id IS NULL"), nullptr);
    // The list holds the same ID 101 times, so the limit applies to the entries as sent and not to
    // the distinct contexts.
    auto too_many = app_->call("db_query_global_search",
                               {{"input", {{"query", "x"}, {"filters", {{"contextIds", std::vector<std::string>(101, ctx)}}}}}});
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), "global search accepts at most 100 context IDs");
    EXPECT_EQ(state_ptr_->last_error(), "global search accepts at most 100 context IDs");

    auto not_uuid = app_->call("db_query_global_search", {{"input", {{"query", "x"}, {"filters", {{"contextIds", {"abc"}}}}}}});
    ASSERT_FALSE(not_uuid.has_value());
    ASSERT_TRUE(not_uuid.error().is_string());
    EXPECT_TRUE(not_uuid.error().get<std::string>().starts_with("global search context ID is not a UUID: abc: UUID parsing failed: "))
        << not_uuid.error().dump();

    // An empty ID is parsed like any other text and fails there; it does not mean "no context".
    auto empty_id = app_->call("db_query_canvas_app_usage_stats", {{"contextId", ""}});
    ASSERT_FALSE(empty_id.has_value());
    EXPECT_TRUE(empty_id.error().get<std::string>().starts_with("UUID parsing failed: "));

    std::string upper = ctx;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    auto stats = app_->call("db_query_canvas_app_usage_stats", {{"contextId", upper}});
    ASSERT_TRUE(stats.has_value()) << stats.error().dump();
    // The ID went in as upper case and comes back in the lower-case form the database printed.
    EXPECT_EQ((*stats)["contextId"], ctx);
    // The successful call cleared the error that the failed ones before it had left.
    EXPECT_EQ(state_ptr_->last_error(), std::nullopt);

    app(ctx, "One");
    app(ctx, "Two");
    auto previews = app_->call("db_query_canvas_app_previews_by_context", {{"input", {{"contextId", ctx}, {"limit", 0}}}});
    ASSERT_TRUE(previews.has_value()) << previews.error().dump();
    // A limit of 0 still returns one preview, although the context has two apps.
    EXPECT_EQ((*previews)["previewApps"].size(), 1u);
    auto bad_previews = app_->call("db_query_canvas_app_previews_by_context", {{"input", {{"contextId", "zz"}}}});
    ASSERT_FALSE(bad_previews.has_value());
    EXPECT_TRUE(bad_previews.error().get<std::string>().starts_with("failed to query canvas app previews: "));
    EXPECT_EQ(state_ptr_->last_error(), bad_previews.error().get<std::string>());
}

// Each registration holds the browser hooks its install gave: one application's downloads do not
// hold back another's removal, and only the asking application's tabs are closed.
TEST_F(QueryCommandsTest, ContextRemovalAsksOnlyItsOwnApplicationsBrowser) {
    const auto ctx = context("Busy", id_of("SELECT id::text AS id FROM cef_profile WHERE is_default AND user_id IS NULL"),
                             nullptr);
    // The hooks below capture both variables by reference, so they are declared before the
    // application and outlive it. The lock covers hooks that run on another thread than the test
    // body.
    std::mutex mutex;
    std::vector<std::string> closed;
    CommandApp busy([&](commands::CommandRegistry& r) {
        // A download the closed tabs left running.
        register_commands(r, {.downloads_active = [&](std::string_view) {
                                  std::lock_guard lock(mutex);
                                  // Reports no downloads until a tab has been closed. The refusal
                                  // below therefore comes from a check made after the tabs were
                                  // closed, not from one made before.
                                  return !closed.empty();
                              },
                              .close_tabs = [&](const std::string& id) {
                                  std::lock_guard lock(mutex);
                                  closed.push_back(id);
                              }});
    });
    ASSERT_TRUE(busy.started());
    busy.handle().manage(state_ptr_);
    auto refused = busy.call("db_remove_context_with_cef_cleanup", {{"contextId", ctx}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "context.active_downloads");

    // The refused removal left the context in place, so the fixture's application, registered
    // without hooks over the same state, can still remove it.
    auto removed = app_->call("db_remove_context_with_cef_cleanup", {{"contextId", ctx}});
    EXPECT_TRUE(removed.has_value()) << removed.error().dump();
    std::lock_guard lock(mutex);
    EXPECT_EQ(closed, std::vector<std::string>{ctx}) << "the other application closed no tabs of the busy one";
}

} // namespace
} // namespace merivane::db::test
