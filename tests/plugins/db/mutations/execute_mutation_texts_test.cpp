/*
 * Sends page-style JSON through the wire reader and db_execute_mutation on a started worker, then
 * compares the error text the caller gets with the one the state records. All calls share one
 * state and one context, which has to be created before the cases that refer to it.
 */
#include <gtest/gtest.h>

#include "../worker_fixture.hpp"
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "support/json/wire.hpp"

namespace merivane::db {
namespace {

using ExecuteMutationTexts = test::WorkerTest;

// The page's input as it arrives, through the command's body and the worker's write path.
TEST_F(ExecuteMutationTexts, RefusalsReachThePageWithTheirExactTexts) {
    auto& state = start();
    // Gives "" on success and the rendered error otherwise, so accepted and refused calls are
    // compared the same way.
    auto execute = [&](const std::string& name, const Json& args) -> std::string {
        auto input = MUST(wire::read_text<types::args::ExecuteMutationInput>(Json{{"name", name}, {"args", args}}.dump()));
        auto r = db_execute_mutation(state, std::move(input), [] { return std::optional<std::string>(); });
        return r ? "" : r.error().render();
    };
    // The caller supplies the id of a new context, so one is generated first. The provider cases
    // reuse it as an id that no provider has.
    const auto ctx = MUST(db_worker_readonly_query(state, "SELECT gen_random_uuid()::text AS id", {}))[0]["id"].get<std::string>();
    ASSERT_EQ(execute("context.create", {{"id", ctx}, {"title", "Work"}, {"color", "#112233"}}), "");

    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"cefProfile.create", {{"id", ctx}, {"name", "   "}}, "cef_profile.invalid_name: name must contain 1..=30 characters"},
        {"cefProfile.update", {{"id", "abc"}, {"name", "N"}}, "cef_profile.invalid_id: invalid cefProfileId"},
        {"fileBrowser.sortPreferenceUpsert", {{"folderKey", "ab"}, {"column", "name"}, {"direction", "asc"}},
         "folderKey must identify an OS or context folder"},
        {"fileBrowser.sortPreferenceRemove", {{"folderKey", "context:not-a-uuid"}}, "folderKey must contain a valid context id"},
        {"tutorial.completeSteps", {{"expectedOwnerId", nullptr}, {"steps", Json::array()}},
         "steps must contain between 1 and 100 items"},
        {"tutorial.setEnabled", {{"expectedOwnerId", "aaaaaaaa-0000-4000-8000-000000000001"}, {"enabled", true}},
         "tutorial owner changed before mutation execution"},
        {"searchHistory.record", {{"id", ctx}, {"contextId", ctx}, {"query", "  "}}, "query must be a non-empty string"},
        {"llmProvider.update", {{"id", ctx}, {"name", "N"}, {"endpoint", "e"}}, "provider " + ctx + " is missing or unavailable"},
        {"llmProvider.remove", {{"id", ctx}}, "provider " + ctx + " is missing or unavailable"},
    };
    for (const auto& [name, args, text] : cases) {
        EXPECT_EQ(execute(name, args), text) << name;
        // Read right after each call, before the next refusal can overwrite it.
        EXPECT_EQ(state.last_error(), text) << "recorded as the database's last error";
    }
    ASSERT_EQ(execute("searchHistory.record", {{"id", ctx}, {"contextId", ctx}, {"query", " hello "}}), "");
    // The query is stored trimmed, " hello " becoming "hello". A single row also shows that the
    // blank query refused above, under the same id, left nothing behind.
    EXPECT_EQ(MUST(db_worker_readonly_query(state, "SELECT query FROM search_query_history", {})), (Rows{Json{{"query", "hello"}}}));
}

} // namespace
} // namespace merivane::db
