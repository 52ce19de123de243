/*
 * Points APP_DATA_DIR at a temporary folder for each test and builds a config whose hooks record
 * what the worker reports. The hooks may run on the worker's thread while the test reads, so the
 * lists go through one mutex and the counter and exit flag are atomic. The getters return copies,
 * so a test can inspect them unlocked.
 */
#include "worker_fixture.hpp"

#include <fstream>

#include "support/env.hpp"

namespace merivane::db::test {

WorkerTest::WorkerTest() = default;
WorkerTest::~WorkerTest() = default;

void WorkerTest::SetUp() { env::set("APP_DATA_DIR", dir_.path().string()); }

void WorkerTest::TearDown() {
    // The hooks capture this fixture, and the mutex and lists are destroyed before `state_`, so
    // the worker has to stop here. Tests that never called `start` leave the optional empty.
    if (state_) db_state_shutdown(*state_);
    env::unset("APP_DATA_DIR");
}

DbStateConfig WorkerTest::config() {
    DbStateConfig c;
    // The application routes this to the main window's typed event; recorded in that form.
    c.worker.on_usage_stats_invalidated = [this](const std::string& context_id) -> Result<> {
        std::lock_guard lock(mutex_);
        emitted_.push_back({"main", "canvas-app-usage-stats-invalidated-event", Json{{"contextId", context_id}}});
        return {};
    };
    c.worker.on_active_context_changed = [this] { ++toast_tasks_; };
    // One server for the whole run; the workspace database starts migrated.
    c.worker.start_engine = test::shared_server_migrated_host_for;
    c.worker.on_statistics_consent = [this](StatisticsConsent consent) {
        std::lock_guard lock(mutex_);
        consents_.push_back(consent);
    };
    c.exit_ready = [this] { return exit_ready_.load(); };
    return c;
}

DbState& WorkerTest::start(DbStateConfig c) {
    // A second start replaces the earlier state in place.
    state_.emplace(db_state_init(std::move(c)));
    return *state_;
}

DbState& WorkerTest::start() { return start(config()); }

std::vector<WorkerTest::Emitted> WorkerTest::emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<StatisticsConsent> WorkerTest::consents() {
    std::lock_guard lock(mutex_);
    return consents_;
}

std::string read_thread_name(const std::filesystem::path& task_dir) {
    std::ifstream in(task_dir / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace merivane::db::test
