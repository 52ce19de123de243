// The worker watches its queue awhile after a request only while requests have come back to back:
// a caller in a closed loop is served without the worker sleeping between its requests, and
// requests at a slower pace cost no watch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/worker/client.hpp"
#include "plugins/db/worker/worker.hpp"
#include "worker_fixture.hpp"

namespace merivane::db::test {
namespace {

struct TaskUsage {
    long slept = 0; // voluntary context switches
    std::chrono::nanoseconds cpu{};
};

// A thread of this process: its CPU (schedstat) and its sleeps (status).
TaskUsage task_usage(int tid) {
    const std::filesystem::path task = std::filesystem::path("/proc/self/task") / std::to_string(tid);
    TaskUsage usage;
    std::ifstream schedstat(task / "schedstat");
    long long ns = 0;
    schedstat >> ns;
    usage.cpu = std::chrono::nanoseconds(ns);
    std::ifstream status(task / "status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:")) usage.slept = std::stol(line.substr(24));
    return usage;
}

TEST_F(WorkerTest, BackToBackRequestsAreTakenAwakeAndPacedOnesCostNoWatch) {
    auto& state = start();
    auto sender = MUST(db_state_worker_sender(state));
    // Each request answers the worker thread's id, and does nothing else.
    const auto call = [&] {
        return MUST(db_worker_call<int>(sender, DbWorkerRequestKind::probe,
                                        [](DbWorkerSession&) -> Result<int> { return static_cast<int>(::gettid()); }));
    };
    const int worker = call();

    // Back to back: the worker sleeps for fewer than half of the requests. A round under load may
    // sleep more, so the best of a few counts.
    constexpr int kBackToBack = 200;
    long fewest = kBackToBack;
    for (int round = 0; round < 5 && fewest >= kBackToBack / 2; ++round) {
        const long before = task_usage(worker).slept;
        for (int i = 0; i < kBackToBack; ++i) ASSERT_EQ(call(), worker);
        fewest = std::min(fewest, task_usage(worker).slept - before);
    }
    EXPECT_LT(fewest, kBackToBack / 2);

    // A request every few milliseconds, far slower than the watch: after the first, which finds the
    // watch on from the loop before, none is watched for. A watch of its full length on each would
    // take `kPaced` of them; without it the worker's CPU is a small share of that.
    constexpr int kPaced = 20;
    const auto pace = std::chrono::milliseconds(3);
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(pace); // the pace itself: a caller that writes now and then
        ASSERT_EQ(call(), worker);
    }
    const auto before = task_usage(worker);
    for (int i = 0; i < kPaced; ++i) {
        std::this_thread::sleep_for(pace);
        ASSERT_EQ(call(), worker);
    }
    const auto after = task_usage(worker);
    EXPECT_LT(after.cpu - before.cpu, kPaced * kWorkerIdleSpin / 2);
    EXPECT_GE(after.slept - before.slept, kPaced / 2); // a loaded machine may hold a sleep off
}

} // namespace
} // namespace merivane::db::test
