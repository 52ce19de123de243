/*
 * Calls the retire command through a command app, as a front end would, and checks both its JSON
 * answer and its effect on the job registry. The fixture registers the commands and hands the app
 * the same state that the tests inspect, so a retirement made by the command shows in
 * root_job_registry.
 */
#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/scheduler/register_commands.hpp"
#include "plugins/rclone/sync/scheduler/sync_scheduler.hpp"

namespace merivane::rclone::sync {
namespace {

class RetireCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) {
            register_commands(r);
        });
        ASSERT_TRUE(app->started());
        app->handle().manage(state);
    }
    std::shared_ptr<RcloneState> state = rclone_state_new(RcloneEnvironment{});
    std::unique_ptr<commands::testing::CommandApp> app;
};

TEST_F(RetireCommandTest, InvalidIdFailsWithTheMessageAsAStringAndRetiresNothing) {
    auto reply = app->call("retire_context_file_sync", {{"contextId", "abc"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Json("rclone context retirement ID is invalid"));
    // A registration that succeeds shows that the slot is free and this context is not barred.
    EXPECT_TRUE(root_job_registry(*state)->register_job(*wire::Uuid::parse("11111111-2222-4333-8444-555555555555")));
}

TEST_F(RetireCommandTest, IdleContextAnswersNullAndIsBarred) {
    const std::string id = "11111111-2222-4333-8444-555555555555";
    auto reply = app->call("retire_context_file_sync", {{"contextId", id}});
    ASSERT_TRUE(reply) << reply.error().dump();
    // A default Json is null: success carries no data.
    EXPECT_EQ(*reply, Json());
    EXPECT_TRUE(root_job_registry(*state)->is_retired(*wire::Uuid::parse(id)));
}

} // namespace
} // namespace merivane::rclone::sync
