/*
 * Checks the order and the timing in which the scheduler's queue hands out roots. A test feeds it
 * an inventory, then selects roots, marks them running and records outcomes on a clock it moves by
 * hand, so no test sleeps. The expected times follow from three delays: 30 seconds after a synced
 * active root, 60 after another one, and a growing backoff after a failure.
 */
#include <gtest/gtest.h>

#include "plugins/rclone/sync/scheduler/root_queue.hpp"

namespace merivane::rclone::sync {
namespace {

using std::chrono::seconds;

// Only the last byte is set, so the order of the IDs is the order of n, and run_next can return
// the number from that byte. n has to fit into one byte.
wire::Uuid queue_id(int n) {
    wire::Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Drives a queue on a manual clock: each `run` selects, and records the outcome at once.
class RootQueueTest : public ::testing::Test {
protected:
    QueueInstant now = QueueInstant{} + std::chrono::hours(1);
    RootQueue queue;

    // Returns the number of the root that ran, or nullopt when none may run now. Start and outcome
    // share the same instant, so a new due time is exactly now plus the delay.
    std::optional<int> run_next(RootOutcome outcome = RootOutcome::Synced) {
        auto id = queue.select_next_root(now);
        if (!id) return std::nullopt;
        queue.mark_running(*id);
        queue.record_root_outcome(*id, outcome, now);
        return id->bytes[15];
    }
};

TEST_F(RootQueueTest, ActiveRootFirstThenOneOtherThenWaitForActive) {
    std::vector<InventoryRow> rows{{queue_id(3), false}, {queue_id(2), false}, {queue_id(9), true}};
    // The return value counts the roots removed by this inventory, here none, not those added.
    EXPECT_EQ(queue.reconcile_inventory(rows, now), 0u);
    EXPECT_EQ(run_next(), 9);
    EXPECT_EQ(run_next(), 2) << "one other root, the lowest id, takes the turn";
    EXPECT_EQ(run_next(), std::nullopt) << "others wait while the active root is pending";
    EXPECT_EQ(queue.next_wake_instant(), now + seconds(30));
    now += seconds(30);
    EXPECT_EQ(run_next(), 9);
    // Root 3 has been due since the start, while root 2 ran 30 seconds ago and is due only in
    // another 30, so the higher ID wins.
    EXPECT_EQ(run_next(), 3);
    // Root 2 ran at the first instant, 30 seconds before now, and is due 60 seconds after that
    // run.
    EXPECT_EQ(queue.find(queue_id(2))->due, now - seconds(30) + seconds(60));
}

TEST_F(RootQueueTest, WithoutActiveContextRootsRunInIdOrderAndAgainAfterSixtySeconds) {
    std::vector<InventoryRow> rows{{queue_id(7), false}, {queue_id(1), false}, {queue_id(4), false}};
    queue.reconcile_inventory(rows, now);
    EXPECT_EQ(run_next(), 1);
    EXPECT_EQ(run_next(), 4);
    EXPECT_EQ(run_next(), 7);
    EXPECT_EQ(run_next(), std::nullopt);
    // The three ran at the same instant, so they fall due together.
    EXPECT_EQ(queue.next_wake_instant(), now + seconds(60));
}

TEST_F(RootQueueTest, FourRetryableFailuresBackOffFiveFifteenSixtySixty) {
    std::vector<InventoryRow> rows{{queue_id(1), false}};
    queue.reconcile_inventory(rows, now);
    std::vector<seconds> delays;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(run_next(RootOutcome::RetryLater), 1);
        auto wake = queue.next_wake_instant();
        ASSERT_TRUE(wake);
        delays.push_back(std::chrono::duration_cast<seconds>(*wake - now));
        EXPECT_EQ(run_next(), std::nullopt) << "not due before its backoff";
        // Moves exactly to the wake time: a root is already eligible at its due instant, not only
        // after it.
        now = *wake;
    }
    EXPECT_EQ(delays, (std::vector<seconds>{seconds(5), seconds(15), seconds(60), seconds(60)}));
    // The count goes on to 4 although the delay stays at 60 seconds from the third failure on; one
    // success sets it back to 0.
    EXPECT_EQ(queue.find(queue_id(1))->failures, 4u);
    ASSERT_EQ(run_next(RootOutcome::Synced), 1);
    EXPECT_EQ(queue.find(queue_id(1))->failures, 0u);
}

TEST_F(RootQueueTest, BlockedRootNeverRunsAgainEvenWhenItBecomesActive) {
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}}, now);
    ASSERT_EQ(run_next(RootOutcome::RequiresAttention), 1);
    // Longer than the delays seen in the other tests, so a root that merely waited would be due by
    // now.
    now += seconds(600);
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), true}}, now);
    EXPECT_EQ(run_next(), std::nullopt);
    EXPECT_EQ(queue.next_wake_instant(), std::nullopt);
    EXPECT_EQ(queue.find(queue_id(1))->state, RootState::Blocked);
}

TEST_F(RootQueueTest, ContextBecomingActiveIsDueAtOnce) {
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}, {queue_id(2), false}}, now);
    ASSERT_EQ(run_next(), 1);
    ASSERT_EQ(run_next(), 2);
    now += seconds(5);
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}, {queue_id(2), true}}, now);
    // Root 2 ran five seconds ago and would have been due in 55; becoming active pulls its due
    // time to now.
    EXPECT_EQ(queue.next_wake_instant(), now);
    EXPECT_EQ(run_next(), 2);
}

TEST_F(RootQueueTest, RemovedRootsAreCountedOnceAndComeBackFresh) {
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}, {queue_id(2), false}, {queue_id(3), false}}, now);
    // Leaves root 1 blocked, and the next step leaves root 2 selected but not running, so the
    // removal covers both states.
    ASSERT_EQ(run_next(RootOutcome::RequiresAttention), 1);
    auto selected = queue.select_next_root(now);
    ASSERT_EQ(selected, queue_id(2));
    EXPECT_EQ(queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(3), false}}, now), 2u);
    EXPECT_EQ(queue.selected(), std::nullopt) << "a removed Selected root gives up the selection";
    // The same inventory again: the two roots are already gone and are not counted twice.
    EXPECT_EQ(queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(3), false}}, now), 0u);
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}, {queue_id(3), false}}, now);
    EXPECT_EQ(queue.find(queue_id(1))->state, RootState::Idle) << "a blocked root that left and came back starts fresh";
}

TEST_F(RootQueueTest, ParkedAndStoppedRootsStaySelectedAndAreNotEligible) {
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}, {queue_id(2), false}}, now);
    ASSERT_EQ(queue.select_next_root(now), queue_id(1));
    EXPECT_EQ(queue.select_next_root(now), std::nullopt) << "one selection at a time";
    EXPECT_EQ(queue.next_wake_instant(), std::nullopt);
    // Parking frees the selection, so root 2 gets its turn, but root 1 keeps its Selected state
    // and is not picked again.
    queue.park_selected(now);
    EXPECT_EQ(run_next(RootOutcome::Stopped), 2);
    EXPECT_EQ(queue.find(queue_id(2))->state, RootState::Selected);
    EXPECT_EQ(run_next(), std::nullopt);
    // Neither root can become due by waiting, so there is no time to wake for.
    EXPECT_EQ(queue.next_wake_instant(), std::nullopt);
}

TEST_F(RootQueueTest, OutcomeOfAnotherRootOnlyClearsTheSelection) {
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(1), false}}, now);
    ASSERT_EQ(queue.select_next_root(now), queue_id(1));
    // ID 5 is not in the inventory. The selection is released all the same, but root 1 gets no
    // outcome and so no new due time.
    queue.record_root_outcome(queue_id(5), RootOutcome::Synced, now);
    EXPECT_EQ(queue.selected(), std::nullopt);
    EXPECT_EQ(queue.find(queue_id(1))->state, RootState::Selected);
}

TEST_F(RootQueueTest, FailedActiveCycleLetsOthersRunAsTheyFallDue) {
    queue.reconcile_inventory(std::vector<InventoryRow>{{queue_id(9), true}, {queue_id(1), false}, {queue_id(2), false}}, now);
    ASSERT_EQ(run_next(RootOutcome::RetryLater), 9);
    // Unlike after a synced active root, the others are not held to one turn: roots 1 and 2 both
    // run while root 9 sits out its backoff.
    EXPECT_EQ(run_next(), 1);
    EXPECT_EQ(run_next(), 2);
}

} // namespace
} // namespace merivane::rclone::sync
