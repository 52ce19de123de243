#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>
#include <fstream>

#include "db_test_server.hpp"
#include "log_capture.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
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

// A database state over a fresh data folder, with the application's hooks recorded. Its worker
// opens a database of its own on the test run's shared server, a copy of a migrated one.
class WorkerTest : public ::testing::Test {
protected:
    struct Emitted {
        std::string label;
        std::string event;
        Json payload;
    };

    void SetUp() override { env::set("APP_DATA_DIR", dir_.path().string()); }
    void TearDown() override {
        if (state_) db_state_shutdown(*state_);
        env::unset("APP_DATA_DIR");
    }

    DbStateConfig config() {
        DbStateConfig c;
        // The application routes this to the main window's typed event; recorded in that form.
        c.worker.emit_usage_stats_invalidated = [this](const std::string& context_id) -> Result<> {
            std::lock_guard lock(mutex_);
            emitted_.push_back({"main", "canvas-app-usage-stats-invalidated-event", Json{{"contextId", context_id}}});
            return {};
        };
        c.worker.spawn_system_toast_task = [this] { ++toast_tasks_; };
        // One server for the whole run; the workspace database starts migrated.
        c.worker.start_engine = test::shared_server_migrated_host_for;
        c.worker.set_statistics_consent = [this](StatisticsConsent consent) {
            std::lock_guard lock(mutex_);
            consents_.push_back(consent);
        };
        c.exit_ready = [this] { return exit_ready_.load(); };
        return c;
    }
    DbState& start(DbStateConfig c) {
        state_.emplace(db_state_init(std::move(c)));
        return *state_;
    }
    DbState& start() { return start(config()); }

    std::vector<Emitted> emitted() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<StatisticsConsent> consents() {
        std::lock_guard lock(mutex_);
        return consents_;
    }

    TempDir dir_;
    LogCapture logs_;
    std::optional<DbState> state_;
    std::atomic<int> toast_tasks_{0};
    std::atomic<bool> exit_ready_{false};
    std::mutex mutex_;
    std::vector<Emitted> emitted_;
    std::vector<StatisticsConsent> consents_;
};

} // namespace merivane::db::test

namespace merivane::db::test {
// The name of a thread from its /proc/self/task/<tid> folder.
inline std::string read_thread_name(const std::filesystem::path& task_dir) {
    std::ifstream in(task_dir / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}
} // namespace merivane::db::test
