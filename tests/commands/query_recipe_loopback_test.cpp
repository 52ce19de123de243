// An asynchronous query added as the database rows' recipe says: a body that offers its statement
// to the worker, its request named by the row, answering from the worker. Here it answers an
// existing row, on the database tests' shared server.
#include <gtest/gtest.h>

#include "command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/db_test_server.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/env.hpp"
#include "types/db/row_reader.hpp"
#include "types/db/workspace_records.hpp"

namespace merivane::db {
namespace {

using commands::CommandContext;
using commands::CommandResult;

// The aliases give a profile's columns the keys that a SearchHistoryEntry is read from.
// "createdAt" is quoted because PostgreSQL folds unquoted names to lower case, and the empty text
// fills a field that a profile has no value for here.
constexpr const char* kProfilesNamedSql =
    "SELECT id::text AS id, name AS query, '' AS \"createdAt\" FROM cef_profile WHERE name = $1 AND deleted = false";

// Declares the DbState type but supplies no instance; the fixture manages one once the application
// runs. The string the row passes in is used here as a profile name.
void register_recipe_query(commands::CommandRegistry& registry) {
    registry.add_state<DbState>();
    registry.add(commands::rows::db_query_last_search_history_entries,
                 [](const CommandContext& call, const DbState& state,
                    std::string name) -> CommandResult<std::vector<types::SearchHistoryEntry>> {
                     // The request kind is derived from the same row the body is registered under,
                     // so the two cannot drift apart.
                     return reply_from_worker<std::vector<types::SearchHistoryEntry>>(
                         call, state, DbWorkerRequestKind::of(commands::rows::db_query_last_search_history_entries),
                         [name = std::move(name)](DbWorkerSession& session) -> Result<std::vector<types::SearchHistoryEntry>> {
                             // A failed query leaves the closure here with its error, and no
                             // decoding is tried.
                             auto rows = TRY(session.executor().db_query(kProfilesNamedSql, {Json(name)}));
                             return types::read_rows<types::SearchHistoryEntry>(std::move(rows), "failed to decode a profile");
                         });
                 });
}

class QueryRecipe : public ::testing::Test {
protected:
    void SetUp() override {
        env::set("APP_DATA_DIR", dir_.path().string());
        // The application comes first because the worker's configuration takes its handle; the
        // state is managed last, before any test makes a call.
        app_ = std::make_unique<commands::testing::CommandApp>(register_recipe_query);
        ASSERT_TRUE(app_->started());
        DbStateConfig config;
        config.worker.app = app_->handle();
        config.worker.start_engine = test::shared_server_host_for;
        state_ = std::make_shared<DbState>(db_state_init(std::move(config)));
        app_->handle().manage(state_);
    }
    void TearDown() override {
        // Skipped when SetUp stopped before creating the state.
        if (state_) db_state_shutdown(*state_);
        env::unset("APP_DATA_DIR");
    }
    // Waits for the worker's answer, so capturing the arguments by reference is sound. Used for
    // setting up rows next to the command under test.
    Rows sql(std::string statement, std::vector<Json> params = {}) {
        auto sender = MUST(db_state_worker_sender(*state_));
        return MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                         [&](DbWorkerSession& s) { return s.executor().db_query(statement, params); }));
    }

    test::TempDir dir_;
    std::unique_ptr<commands::testing::CommandApp> app_;
    std::shared_ptr<DbState> state_;
};

TEST_F(QueryRecipe, TheBodyAnswersTheRowsOfItsStatementFromTheWorker) {
    const auto id = sql("INSERT INTO cef_profile (name) VALUES ($1) RETURNING id::text AS id", {"Recipe"})[0]["id"];
    // A second live profile, so that a statement ignoring its parameter would return two rows and
    // fail.
    sql("INSERT INTO cef_profile (name) VALUES ($1)", {"Other"});
    // The key is the row's own parameter name, "contextId", although the body compares the value
    // with profile names.
    auto found = app_->call("db_query_last_search_history_entries", {{"contextId", "Recipe"}});
    ASSERT_TRUE(found) << found.error().dump();
    EXPECT_EQ(*found, (Json::array({{{"id", id}, {"query", "Recipe"}, {"createdAt", ""}}})));
    auto none = app_->call("db_query_last_search_history_entries", {{"contextId", "Nobody"}});
    ASSERT_TRUE(none) << none.error().dump();
    // No match is a successful call with an empty array, neither null nor an error.
    EXPECT_EQ(*none, Json::array());
}

} // namespace
} // namespace merivane::db
