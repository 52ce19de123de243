/*
 * Checks how BlockingPool grows while its threads are busy, shrinks when idle, queues past its
 * limit and shuts down. The constructor arguments used here are the thread name, the number of
 * threads kept, the limit and an optional idle time. Tasks block in a Gate, which makes the number
 * of busy threads exact, and the tests poll with wait_until because the counts change on pool
 * threads.
 */
#include "framework/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

// Tasks that hold their thread until the gate opens.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        // Waiting releases the mutex, so other tasks can enter and waiting() can count them. Once
        // open, the gate stays open and later tasks pass straight through.
        opened_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Changed under the mutex, so a task that has just found the gate closed cannot miss the
        // notification.
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(BlockingPool, GrowsWhileEveryThreadIsBusyAndShrinksBackWhenIdle) {
    BlockingPool pool("test-blocking", 1, 32, 50ms);
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 20; ++i) {
        pool.submit([&] {
            gate.pass();
            ++finished;
        });
    }
    // Twenty tasks can wait at once only if each has its own thread, which the limit of 32 allows.
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 20; })) << "waiting: " << gate.waiting();
    EXPECT_EQ(pool.threads(), 20u);
    gate.open();
    ASSERT_TRUE(wait_until([&] { return finished.load() == 20; }));
    EXPECT_TRUE(wait_until([&] { return pool.threads() == 1; })) << pool.threads() << " threads left";
    // The pool still takes work after shrinking.
    std::atomic<bool> ran{false};
    pool.submit([&] { ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
}

// The context switches of this process's threads named `name` so far.
long switches_of_threads_named(const std::string& name) {
    long total = 0;
    // Linux lists each thread as a directory here, with its name in comm. A thread that ends
    // during the scan fails to read and is skipped.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(task.path() / "status");
        // Two lines match, voluntary and nonvoluntary switches, and both are added: 7 and 2 give
        // 9.
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// A kept thread sleeps until work comes: many idle times pass without waking it.
TEST(BlockingPool, AKeptThreadDoesNotWakeWhileIdle) {
    BlockingPool pool("kept-idle", 1, 4, 2ms);
    std::atomic<bool> ran{false};
    pool.submit([&] { ran = true; });
    ASSERT_TRUE(wait_until([&] { return ran.load(); }));
    ASSERT_TRUE(wait_until([&] { return pool.threads() == 1; }));
    const long before = switches_of_threads_named("kept-idle");
    // With no matching thread the sum would stay at 0 and the check below would pass without
    // testing anything.
    ASSERT_GT(before, 0) << "the kept thread is found by its name";
    // Fifty idle times: a thread waking at each would switch about fifty times.
    EXPECT_FALSE(wait_until([&] { return switches_of_threads_named("kept-idle") > before + 5; }, 100ms));
    std::atomic<bool> again{false};
    pool.submit([&] { again = true; });
    EXPECT_TRUE(wait_until([&] { return again.load(); })) << "work still wakes it";
}

TEST(BlockingPool, TasksPastTheLimitWaitForAFreeThread) {
    BlockingPool pool("test-blocking", 0, 2);
    Gate gate;
    std::atomic<int> started{0};
    for (int i = 0; i < 3; ++i) {
        pool.submit([&] {
            ++started;
            gate.pass();
        });
    }
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 2; }));
    // Tasks count themselves before the gate, so a third one running would show here.
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(pool.threads(), 2u);
    gate.open();
    EXPECT_TRUE(wait_until([&] { return started.load() == 3; }));
}

TEST(BlockingPool, ShutdownDropsQueuedTasksAndJoins) {
    auto pool = std::make_unique<BlockingPool>("test-blocking", 0, 1);
    Gate gate;
    auto token = std::make_shared<int>(0);
    pool->submit([&] { gate.pass(); });
    pool->submit([token] { *token = 1; });
    // The first task must already hold the only thread, or shutdown could find it still queued.
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 1; }));
    // Shutdown joins the thread held at the gate, so another thread must open it, and does so only
    // once the queued task's copy of the token is gone.
    std::thread opener([&] {
        wait_until([&] { return token.use_count() == 1; }); // dropped by shutdown
        gate.open();
    });
    pool->shutdown();
    opener.join();
    EXPECT_EQ(*token, 0);
    EXPECT_EQ(token.use_count(), 1);
    // Destroying a pool that has already been shut down must work too.
    pool.reset();
}

} // namespace
} // namespace merivane::framework
