/*
 * Checks the registry that holds a single root job at a time and bars retired contexts from
 * getting one. A job is registered, started and released; retirement may come at any of these
 * stages and has a different effect at each. Since retirement of a running job blocks its caller,
 * those tests call it from another thread and release the job from this one.
 */
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "plugins/rclone/sync/scheduler/root_job_registry.hpp"
#include "testing/poll.hpp"

namespace merivane::rclone::sync {
using merivane::rclone::RootJobRegistry;
namespace {

// Two contexts that differ in their first group; the second stands for an unrelated root.
const wire::Uuid kRegistryContext = *wire::Uuid::parse("11111111-2222-4333-8444-555555555555");
const wire::Uuid kRegistryOther = *wire::Uuid::parse("99999999-2222-4333-8444-555555555555");

TEST(RootJobRegistryTest, InvalidIdChangesNothing) {
    RootJobRegistry registry;
    auto answer = retire_context_file_sync(registry, "abc");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "rclone context retirement ID is invalid");
    EXPECT_TRUE(registry.register_job(kRegistryContext)) << "the context stays eligible";
}

TEST(RootJobRegistryTest, RetirementOfAnIdleContextAnswersAtOnceAndBarsIt) {
    RootJobRegistry registry;
    ASSERT_TRUE(retire_context_file_sync(registry, "11111111-2222-4333-8444-555555555555"));
    ASSERT_TRUE(retire_context_file_sync(registry, "11111111-2222-4333-8444-555555555555")) << "a second call too";
    EXPECT_FALSE(registry.register_job(kRegistryContext));
    EXPECT_TRUE(registry.register_job(kRegistryOther));
    // Frees the slot again, so the refusal on the next line can only come from the retirement.
    registry.release_job(kRegistryOther, std::nullopt);
    EXPECT_FALSE(registry.register_job(kRegistryContext)) << "still retired with the slot free";
}

TEST(RootJobRegistryTest, RetirementOfARunningJobCancelsItAndAnswersOnlyAfterRelease) {
    RootJobRegistry registry;
    auto registered = registry.register_job(kRegistryContext);
    ASSERT_TRUE(registered);
    // Refers into registered, which has to stay alive as long as job is used.
    CancelSlot& job = *registered;
    // Starting is what makes retirement wait: a job that is only registered is removed at once.
    ASSERT_TRUE(registry.start_job(kRegistryContext));
    std::atomic<bool> answered = false;
    auto call = std::async(std::launch::async, [&] {
        auto r = retire_context_file_sync(registry, kRegistryContext.to_string());
        answered = true;
        return r;
    });
    // The raised slot proves that the retirement has reached the registry, so the check that
    // follows does not pass merely because the thread was slow to start.
    ASSERT_TRUE(testing::poll_until([&] { return job.raised_now(); })) << "the job is told to stop";
    EXPECT_FALSE(answered.load()) << "no answer while the job has not been released";
    registry.release_job(kRegistryContext, std::nullopt);
    EXPECT_TRUE(call.get());
    EXPECT_TRUE(registry.slot_empty());
}

TEST(RootJobRegistryTest, WaitersGetTheReleaseMessageOrAreInterrupted) {
    RootJobRegistry registry;
    auto registered = registry.register_job(kRegistryContext);
    ASSERT_TRUE(registered);
    CancelSlot& job = *registered;
    ASSERT_TRUE(registry.start_job(kRegistryContext));
    auto first = std::async(std::launch::async, [&] { return retire_context_file_sync(registry, kRegistryContext.to_string()); });
    auto second = std::async(std::launch::async, [&] { return retire_context_file_sync(registry, kRegistryContext.to_string()); });
    // Both callers must be waiting before the release. One that came later would find the context
    // idle and get a success instead of the message.
    ASSERT_TRUE(testing::poll_until([&] { return registry.waiter_count(kRegistryContext) == 2; }));
    EXPECT_TRUE(job.raised_now());
    // The release text becomes the error of both waiters, whereas std::nullopt lets them succeed.
    registry.release_job(kRegistryContext, std::string(kRetirementUnconfirmed));
    for (auto* call : {&first, &second}) {
        auto r = call->get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "rclone root job retirement could not be confirmed");
    }
    EXPECT_TRUE(registry.is_retired(kRegistryContext)) << "the context stays retired";

    // A waiter whose sender is dropped without an answer is interrupted.
    auto [sender, receiver] = job_waiter_channel();
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.wait().first, WaitEnd::Interrupted);
}

TEST(RootJobRegistryTest, RetirementBeforeTheJobRunsRemovesItAndTheSchedulerParks) {
    RootJobRegistry registry;
    auto registered = registry.register_job(kRegistryContext);
    ASSERT_TRUE(registered);
    CancelSlot& job = *registered;
    // Returns on this thread with nobody releasing the job, which shows that an unstarted job is
    // not waited for.
    ASSERT_TRUE(retire_context_file_sync(registry, kRegistryContext.to_string()));
    EXPECT_TRUE(registry.slot_empty());
    EXPECT_FALSE(registry.start_job(kRegistryContext)) << "the scheduler finds the slot empty and parks the root";
    EXPECT_TRUE(job.raised_now()) << "the dropped registration cancels its receiver";
}

TEST(RootJobRegistryTest, SecondJobFindsTheSlotTakenAndOthersReleaseNothing) {
    RootJobRegistry registry;
    auto registered = registry.register_job(kRegistryContext);
    ASSERT_TRUE(registered);
    CancelSlot& job = *registered;
    EXPECT_FALSE(registry.register_job(kRegistryOther)) << "the slot is taken";
    // The ID does not match the holder of the slot, so the release is ignored and the first job
    // keeps its place.
    registry.release_job(kRegistryOther, std::nullopt);
    EXPECT_FALSE(registry.slot_empty());
    // Only registered so far, hence no effect; the same call after start_job raises the slot.
    registry.cancel_running(kRegistryContext);
    EXPECT_FALSE(job.raised_now()) << "a job that is not running is not cancelled by the scheduler's stop";
    ASSERT_TRUE(registry.start_job(kRegistryContext));
    registry.cancel_running(kRegistryContext);
    EXPECT_TRUE(job.raised_now());
}

} // namespace
} // namespace merivane::rclone::sync
