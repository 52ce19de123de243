#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db_test_server.hpp"
#include "log_capture.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db::test {

// Polls a condition every few milliseconds until it holds or the timeout passes.
template <class F>
bool wait_for(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Keeps the worker inside a request of its own until `release` or the end of the scope, so that
// what is sent meanwhile waits in the queue.
class WorkerHold {
public:
    // Sends the holding request and waits until the worker runs it; false when either fails.
    [[nodiscard]] bool start(const DbState& state) {
        auto sender = db_state_worker_sender(state);
        if (!sender) return false;
        auto request = DbWorkerRequest{DbWorkerRequestKind::readonly_query,
                                       [busy = busy_, released = released_](Result<DbWorkerSession*>) {
                                           *busy = true;
                                           released.wait();
                                       }};
        if (sender->try_send(std::move(request)) != SendStatus::sent) return false;
        return wait_for([this] { return busy_->load(); });
    }
    void release() {
        if (released_now_) return;
        released_now_ = true;
        release_.set_value();
    }
    ~WorkerHold() { release(); }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
    bool released_now_ = false;
};

// A database state over a fresh data folder, with the application's hooks recorded. Its worker
// opens a database of its own on the test run's shared server, a copy of a migrated one.
class WorkerTest : public ::testing::Test {
protected:
    struct Emitted {
        std::string label;
        std::string event;
        Json payload;
    };

    WorkerTest();
    ~WorkerTest() override;

    void SetUp() override;
    void TearDown() override;

    DbStateConfig config();
    DbState& start(DbStateConfig c);
    DbState& start();

    std::vector<Emitted> emitted();
    std::vector<StatisticsConsent> consents();

    TempDir dir_;
    LogCapture logs_;
    std::optional<DbState> state_;
    std::atomic<int> toast_tasks_{0};
    std::atomic<bool> exit_ready_{false};
    std::mutex mutex_;
    std::vector<Emitted> emitted_;
    std::vector<StatisticsConsent> consents_;
};

// The name of a thread from its /proc/self/task/<tid> folder.
std::string read_thread_name(const std::filesystem::path& task_dir);

} // namespace merivane::db::test
