/*
 * Runs CopyJobService against real files in a temporary tree and checks which updates a job sends,
 * how the ten running slots are shared, and how cancelling, shutdown and worker exceptions are
 * answered. The fixture gives the service a thread spawner, a shutdown flag and a FailingOps, so a
 * test can hold, break or count copies from outside. Workers report through the Updates sender,
 * and tests poll that log for a final status before they look at files. Teardown joins the threads
 * first and only then compares the service's counters.
 */
#include "plugins/files/copy_job/commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>

#include "plugins/files/copy_job/failing_ops.hpp"
#include "plugins/files/temp_tree.hpp"
#include "plugins/files/thread_spawner.hpp"
#include "testing/poll.hpp"

namespace merivane::files {
namespace {

using merivane::testing::poll_until;
using testing::FailingOps;
using testing::TempTree;
using types::CopyJobStatus;

// Updates of every job, by job id.
struct Updates {
    // Guards by_job, since workers append to it while the test thread polls.
    std::mutex mutex;
    std::map<std::string, std::vector<types::CopyJobUpdate>> by_job;
    // The callable captures this, so Updates must outlive the jobs that hold it; the fixture
    // declares it before the threads and the service for that reason.
    CopyUpdateSender sender() {
        return [this](const types::CopyJobUpdate& u) {
            std::lock_guard lock(mutex);
            by_job[u.job_id].push_back(u);
        };
    }
    std::vector<CopyJobStatus> statuses(const std::string& id) {
        std::lock_guard lock(mutex);
        std::vector<CopyJobStatus> out;
        // Indexing an id that has sent nothing creates an empty list, so an early poll gets an
        // empty vector and simply tries again.
        for (auto& u : by_job[id]) out.push_back(u.status);
        return out;
    }
    // Goes through statuses(), which locks the mutex itself, so calling this with the mutex
    // already held would deadlock.
    bool ended(const std::string& id) {
        auto s = statuses(id);
        return !s.empty() && (s.back() == CopyJobStatus::Completed || s.back() == CopyJobStatus::Cancelled ||
                              s.back() == CopyJobStatus::Failed);
    }
};

// Holds every copy until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate lets calls made after release() pass at once and sends spurious wakeups
        // back to sleep.
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            // Changing the flag under the mutex stops a waiter from missing the notification
            // between testing the predicate and falling asleep.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

class CopyJobServiceTest : public ::testing::Test {
protected:
    TempTree tmp;
    Updates updates;
    FailingOps ops;
    bool shutting_down = false;
    testing::ThreadSpawner threads; // declared before the service: joined after it is idle
    CopyJobService service{{threads.spawner(), [this] { return shutting_down; }, &ops}};
    // The baseline for teardown, so that check does not depend on the counter starting at zero. It
    // must stay below service, because members are initialised in declaration order.
    std::uint64_t active_before = service.active_operations();

    void SetUp() override {
        tmp.write("src/a.txt", "alpha");
        tmp.write("src/b/c.txt", "charlie");
    }
    void TearDown() override {
        // A job can send its last update before it has unregistered, so the counters are settled
        // only once the threads have ended.
        threads.join();
        EXPECT_EQ(service.registered_jobs(), 0u);
        EXPECT_EQ(service.active_operations(), active_before);
    }
    std::string start(const std::string& dst) {
        auto id = service.start_copy_job({tmp.path("src"), tmp.path(dst), false}, updates.sender());
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }
};

TEST_F(CopyJobServiceTest, JobRunsFromQueuedToCompletedAndUnregisters) {
    auto id = start("dst");
    EXPECT_EQ(id.size(), 36u);
    ASSERT_TRUE(poll_until([&] { return updates.ended(id); }));
    // copy_job_run by itself sends a single Copying for a small, quick tree, as worker_test.cpp
    // shows, so the extra one here belongs to the service's part of the run.
    EXPECT_EQ(updates.statuses(id), (std::vector{CopyJobStatus::Queued, CopyJobStatus::Copying, CopyJobStatus::Copying,
                                                 CopyJobStatus::Finalizing, CopyJobStatus::Completed}));
    EXPECT_EQ(testing::snapshot(tmp.path("dst")), testing::snapshot(tmp.path("src")));
    ASSERT_TRUE(poll_until([&] { return service.registered_jobs() == 0; }));
    EXPECT_FALSE(service.cancel_copy_job(id));
}

TEST_F(CopyJobServiceTest, ShuttingDownRefusesWithoutSendingOrCounting) {
    shutting_down = true;
    auto refused = service.start_copy_job({tmp.path("src"), tmp.path("dst"), false}, updates.sender());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "Application is shutting down");
    EXPECT_TRUE(updates.by_job.empty());
    std::optional<types::ReplaceMovePathResult> moved;
    // Both paths are existing files, so only the shutdown flag can cause the refusal. The result
    // is checked without joining, which means the answer must arrive before this call returns.
    service.replace_move_path({tmp.path("src/a.txt"), tmp.path("src/b/c.txt")},
                              [&](types::ReplaceMovePathResult r) { moved = r; });
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->status, types::ReplaceMovePathStatus::Failed);
    EXPECT_EQ(moved->error, "Application is shutting down");
    EXPECT_EQ(service.active_operations(), active_before);
}

TEST_F(CopyJobServiceTest, EleventhJobWaitsForSlotAndCancelsWithoutCopying) {
    Gate gate;
    ops.on_copy = [&](int) { gate.wait(); };
    std::vector<std::string> running;
    for (int i = 0; i < 10; ++i) running.push_back(start("dst" + std::to_string(i)));
    // Each held job is stuck in its first copy, so a count of ten shows that ten jobs have slots
    // and that the next one must queue.
    ASSERT_TRUE(poll_until([&] { return ops.copies.load() == 10; }));
    auto queued = start("dst-queued");
    EXPECT_EQ(service.queued_jobs(), 1u);
    EXPECT_EQ(updates.statuses(queued), std::vector{CopyJobStatus::Queued});

    EXPECT_TRUE(service.cancel_copy_job(queued));
    // The gate is still closed here, so a queued job has to end without waiting for a slot.
    ASSERT_TRUE(poll_until([&] { return updates.ended(queued); }));
    EXPECT_EQ(updates.statuses(queued), (std::vector{CopyJobStatus::Queued, CopyJobStatus::Cancelled}));
    EXPECT_EQ(updates.by_job[queued].back().copied_bytes, 0u);

    EXPECT_TRUE(service.cancel_copy_job(running[0])); // copying: accepted, and again while it runs
    EXPECT_TRUE(service.cancel_copy_job(running[0]));
    gate.release();
    for (auto& id : running) ASSERT_TRUE(poll_until([&] { return updates.ended(id); }));
    EXPECT_EQ(updates.statuses(running[0]).back(), CopyJobStatus::Cancelled);
    EXPECT_EQ(updates.statuses(running[1]).back(), CopyJobStatus::Completed);
    EXPECT_FALSE(testing::exists_entry(tmp.path("dst-queued")));
    EXPECT_FALSE(testing::exists_entry(tmp.path("dst0")));
    // With two files in src, ten first copies were counted while held, and nine jobs then went on
    // to their second.
    EXPECT_EQ(ops.copies.load(), 10 + 9); // the cancelled job copied nothing more; the queued one nothing at all
}

TEST_F(CopyJobServiceTest, QueuedJobStartsWhenSlotFrees) {
    Gate gate;
    ops.on_copy = [&](int call) {
        if (call <= 10) gate.wait();
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 11; ++i) ids.push_back(start("d" + std::to_string(i)));
    ASSERT_TRUE(poll_until([&] { return ops.copies.load() == 10; }));
    EXPECT_EQ(updates.statuses(ids[10]), std::vector{CopyJobStatus::Queued});
    gate.release();
    for (auto& id : ids) ASSERT_TRUE(poll_until([&] { return updates.ended(id); }));
    EXPECT_EQ(updates.statuses(ids[10]).back(), CopyJobStatus::Completed);
}

TEST_F(CopyJobServiceTest, CancelUnknownJobIsFalse) { EXPECT_FALSE(service.cancel_copy_job("no-such-job")); }

TEST_F(CopyJobServiceTest, WorkerExceptionEndsJobFailed) {
    // Thrown on the worker's side, so the service has to turn it into a Failed update; an
    // exception that leaves a thread's function terminates the process.
    ops.on_copy = [](int) { throw std::runtime_error("boom"); };
    auto id = start("dst");
    ASSERT_TRUE(poll_until([&] { return updates.ended(id); }));
    // by_job is read directly here, so the lock is taken by hand.
    std::lock_guard lock(updates.mutex);
    EXPECT_EQ(updates.by_job[id].back().error, "copy worker failed: boom");
}

TEST_F(CopyJobServiceTest, MoveReplacementAnswersOnce) {
    std::atomic<int> answers{0};
    std::optional<types::ReplaceMovePathResult> result;
    std::mutex m;
    service.replace_move_path({tmp.path("src/a.txt"), tmp.path("nowhere")}, [&](types::ReplaceMovePathResult r) {
        std::lock_guard lock(m);
        result = r;
        ++answers;
    });
    // Joining instead of polling for the first answer gives a second one the chance to show up in
    // the count, and makes result readable without the lock.
    threads.join();
    EXPECT_EQ(answers.load(), 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "move destination is unavailable: No such file or directory");
}

} // namespace
} // namespace merivane::files
