/*
 * Sends account claims through a started worker and checks what the shared state shows afterwards.
 * A refused claim puts its message into last_error and leaves the current user unset; a later
 * successful claim clears that error and sets the user.
 */
#include <gtest/gtest.h>

#include "../worker_fixture.hpp"
#include "plugins/db/mutations/account_claim_call.hpp"
#include "plugins/db/state/db_client_calls.hpp"

namespace merivane::db {
namespace {

using ClaimThroughWorker = test::WorkerTest;

TEST_F(ClaimThroughWorker, SignInClaimGoesThroughTheWorkerAndRecordsItsOutcome) {
    auto c = config();
    // The callback must be set before start() takes the config. Its name shows up again in the
    // last query.
    c.worker.default_profile_name = [] { return std::string("Standard"); };
    auto& state = start(std::move(c));
    const auto refused = db_state_claim_local_data(state, "not-a-uuid");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().render().starts_with("userId must be a UUID: ")) << refused.error().render();
    EXPECT_EQ(state.last_error(), refused.error().render());
    EXPECT_EQ(MUST(db_worker_current_user_query(state)), std::nullopt);

    ASSERT_TRUE(db_state_claim_local_data(state, "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}").has_value());
    EXPECT_EQ(state.last_error(), std::nullopt);
    // The id was given in braces and upper case, but comes back bare and in lower case.
    EXPECT_EQ(MUST(db_worker_current_user_query(state)), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");

    // A second user finds no anonymous data left and gets a default created under the localised name.
    const std::string second = "aaaaaaaa-0000-4000-8000-000000000001";
    ASSERT_TRUE(db_state_claim_local_data(state, second).has_value());
    const auto defaults = MUST(db_worker_readonly_query(
        state, "SELECT name FROM cef_profile WHERE user_id = $1::uuid AND is_default AND deleted = false", {second}));
    EXPECT_EQ(defaults, (Rows{Json{{"name", "Standard"}}}));
}

} // namespace
} // namespace merivane::db
